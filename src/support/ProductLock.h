// One installation or removal of a product at a time on the machine: a named
// mutex per product, held by the launcher (and the uninstaller) for the
// whole run.
#pragma once

#include <string>

#include "support/Handles.h"

namespace qrx {

// "Global\QuarixProduto-" + SHA-256 of the product name in upper case
// (UTF-8), so that any name makes a valid object name and the same product
// meets itself in every session.
std::wstring ProductLockName(const std::wstring& productName);

// Takes the product's lock. Empty (not valid) when another process holds it
// already; the returned handle keeps it until it is closed.
unique_handle AcquireProductLock(const std::wstring& productName);

}  // namespace qrx
