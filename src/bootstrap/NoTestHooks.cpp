// The shipped program carries no test hooks.
#include "bootstrap/TestHooks.h"

namespace qrx::testhooks {

// Each hook here either does nothing or returns false, and none writes to its reference arguments,
// so callers keep their own values and take their ordinary path.
bool Enabled() { return false; }
void AtStart() {}
bool PreparePackage(const std::wstring&, bool&) { return false; }
void Record(const std::wstring&, const std::wstring&) {}
bool ReplaceWizard(int) { return false; }
bool WizardReplaced() { return false; }
bool FillProtectedPackage(TProtectedPackage&) { return false; }
bool ReplaceRegistration(const std::wstring&, TRegistrationRecord&, bool&) { return false; }

}  // namespace qrx::testhooks
