// Secrets kept for the current Windows user with DPAPI (CryptProtectData):
// readable only by the same user on the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrx {

// The text protected for the current user. Raises EOSError when DPAPI fails.
std::vector<std::uint8_t> ProtectForCurrentUser(const std::wstring& secret);
// The text back from ProtectForCurrentUser's bytes. Raises EOSError when the
// bytes cannot be opened (another user, damaged data).
std::wstring UnprotectForCurrentUser(const std::vector<std::uint8_t>& blob);

}  // namespace qrx
