// The engine's links to the archive unit (extraction) and to the uninstaller
// provisioning. One adapter each, so the engine sees one stable signature.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wizard/InstallEngine.h"

namespace qrx::wizardlinks {

void ProvideUninstaller();
void ProvideSystemArchiveLibrary();
bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames, std::wstring& errorText);

}  // namespace qrx::wizardlinks
