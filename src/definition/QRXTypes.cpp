/*
 * Builds the product table once from the build settings and finds rows by description. TempFolder,
 * PreviousFolder and InstallerExitCode are the shared process-wide values, starting empty and 0.
 */
#include "definition/QRXTypes.h"

#include "QRXSettings.h"
#include "support/Exceptions.h"

namespace qrx {

static_assert(std::size(settings::Products) == ProductCount,
              "the product table has exactly 15 rows");

std::wstring TempFolder;
std::wstring PreviousFolder;
int InstallerExitCode = 0;

const std::array<TProductInfo, ProductCount>& Products() {
  // The lambda runs only on the first call and copies the code and description of each settings
  // row.
  static const std::array<TProductInfo, ProductCount> table = [] {
    std::array<TProductInfo, ProductCount> t;
    for (int i = 0; i < ProductCount; ++i) {
      t[static_cast<size_t>(i)] = {settings::Products[i].Code, settings::Products[i].Description};
    }
    return t;
  }();
  return table;
}

int ProductIndex(const std::wstring& description) {
  const auto& table = Products();
  for (int i = 0; i < ProductCount; ++i) {
    if (table[static_cast<size_t>(i)].Description == description) return i;
  }
  // Reached only when no description matches exactly, so a difference in case also throws.
  throw Exception(L"Sistema \"" + description + L"\" inválida.");
}

}  // namespace qrx
