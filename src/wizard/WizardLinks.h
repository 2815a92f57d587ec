// The engine's links to the archive unit (extraction) and to the uninstaller
// provisioning. One adapter each, so the engine sees one stable signature.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qrx::wizardlinks {

void ProvideUninstaller();
void ProvideSystemArchiveLibrary();
bool ExtractArchive(const std::wstring& archive, const std::wstring& destDir,
                    std::vector<std::wstring>& itemNames, const std::function<bool()>& isCancelled,
                    const std::function<void(const std::wstring&)>& status,
                    const std::function<void(int)>& progress, std::wstring& errorText);

}  // namespace qrx::wizardlinks
