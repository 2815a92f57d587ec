#include <gtest/gtest.h>

#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx::ui;
using namespace qrx::ui::testing;

TEST(Forms, ButtonModalResultClosesForm) {
  TForm f;
  f.SetCaption(L"Teste");
  f.SetClientSize(200, 100);
  auto* b = f.Add<TButton>(L"&Fechar");
  b->SetName(L"BtnClose");
  b->SetModalResult(mrOk);
  UiDriver ui;
  ui.When(L"Teste").Press(L"BtnClose");
  EXPECT_EQ(f.ShowModal(), mrOk);
}
