// The message dialog driven through the test driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/QRXError.h"
#include "ui/TestDriver.h"

using namespace qrx;
using namespace qrx::ui;
using namespace qrx::ui::testing;

TEST(Dialogs, ConfirmationCancelFocusedEnterGivesCancel) {
  UiDriver ui;
  ui.WhenCaption(L"Confirm").Do([](WindowView& w) {
    EXPECT_EQ(w.FocusedName(), L"Cancel");
    EXPECT_EQ(w.Buttons(), (std::vector<std::wstring>{L"OK", L"Cancel"}));
    w.Key(VK_RETURN);
  });
  EXPECT_EQ(DlgConfirmation(L"Sair?", {mbCancel, mbOK}), 2);
}
