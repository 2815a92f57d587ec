// One installation or removal of a product at a time on the machine.
//
// Two named mutexes per product:
// - the product lock, held by the launcher and the uninstaller for their
//   whole run;
// - the run lock, held by the elevated copy of the installer for its whole
//   life (it outlives a launcher that was killed, and it is the elevated copy
//   that places and removes files).
// Taking the product lock also asks whether a living elevated copy holds the
// run lock: while one does, the product is busy, whatever became of its
// launcher.
#pragma once

#include <string>

#include "support/Handles.h"

namespace qrx {

// "Global\QuarixProduto-" + SHA-256 of the product name in upper case
// (UTF-8), so that any name makes a valid object name and the same product
// meets itself in every session.
std::wstring ProductLockName(const std::wstring& productName);
// "Global\QuarixExecucao-" + the same digest.
std::wstring RunLockName(const std::wstring& productName);

// Takes the product's lock. Empty (not valid) when another process holds it
// already, or when an elevated copy of an install run of the product is
// still alive; the returned handle keeps it until it is closed.
unique_handle AcquireProductLock(const std::wstring& productName);

// The elevated copy's run lock: taken (waiting up to `waitMs` for a process
// that only looks at it), kept until the handle is closed. Empty when another
// living process holds it. A lock left by a process that ended is free.
unique_handle AcquireRunLock(const std::wstring& productName, DWORD waitMs = 5000);

}  // namespace qrx
