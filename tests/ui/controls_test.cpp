// Control properties and events (no modal loop needed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx::ui;
using namespace qrx::ui::testing;
using ::testing::ElementsAre;

// A label's position, auto-size, font, word-wrap and lookup by name.
TEST(Controls, LabelPropertiesAndAutoSize) {
  TForm f;
  auto* l = f.Add<TLabel>(L"Texto curto");
  l->SetName(L"LabelInfo");
  l->SetBounds(5, 6, 10, 10);
  EXPECT_EQ(l->Left(), 5);
  EXPECT_EQ(l->Top(), 6);
  // Auto-size is switched on after SetBounds, so the width of 10 is replaced by the width of the
  // text.
  l->SetAutoSize(true);
  int w1 = l->Width();
  EXPECT_GT(w1, 10);
  l->SetCaption(L"Texto bem mais comprido que o anterior");
  EXPECT_GT(l->Width(), w1);
  l->SetFontBold(true);
  EXPECT_TRUE(l->Font().Bold);
  EXPECT_FALSE(l->ParentFont());
  // A bold label needs a font of its own, so it stops following the form's font and gets a
  // different handle.
  EXPECT_NE(l->FontHandle(), f.FontHandle());
  l->SetWordWrap(true);
  l->SetWidth(60);
  // With word wrap on and a fixed width of 60, AdjustSize grows the height instead of the width.
  l->AdjustSize();
  EXPECT_GT(l->Height(), 20);  // wrapped over several lines
  l->SetAlignment(taCenter);
  l->SetTransparent(true);
  // The lookup by name ignores case: "labelinfo" finds the control named "LabelInfo".
  EXPECT_EQ(f.FindControl(L"labelinfo"), l);
}

// A form's cursor shows over its children unless a child has one of its own.
TEST(Controls, CursorOfTheNearestControlThatSetsOne) {
  TForm f;
  f.SetCursorShape(IDC_WAIT);
  auto* panel = f.Add<TPanel>(L"");
  panel->SetBounds(0, 0, 200, 100);
  auto* plain = panel->Add<TLabel>(L"a");
  plain->SetBounds(0, 0, 50, 20);
  auto* hand = panel->Add<TLabel>(L"b");
  hand->SetBounds(0, 40, 50, 20);
  hand->SetCursorShape(IDC_HAND);
  auto* edit = f.Add<TEdit>();
  edit->SetBounds(0, 120, 100, 21);
  // Clears the cursor, then sends WM_SETCURSOR the way the system does on a mouse move, and
  // returns whatever cursor the handlers chose.
  auto cursorOver = [](TControl* c) {
    ::SetCursor(nullptr);
    SendMessageW(c->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(c->Handle()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  EXPECT_EQ(cursorOver(plain), wait);
  EXPECT_EQ(cursorOver(edit), wait);  // a system control asks its parent too
  EXPECT_EQ(cursorOver(hand), LoadCursorW(nullptr, IDC_HAND));
  f.SetCursorShape(nullptr);
  // With the form's cursor cleared, a label that has no cursor of its own no longer shows the wait
  // cursor.
  EXPECT_NE(cursorOver(plain), wait);
}

TEST(Controls, ChildrenOfPanelsAndGroupBoxesGetTheirEvents) {
  TForm f;
  auto* panel = f.Add<TPanel>(L"");
  panel->SetBounds(0, 0, 200, 100);
  auto* group = panel->Add<TGroupBox>(L"Opções");
  group->SetBounds(5, 5, 190, 90);
  auto* check = group->Add<TCheckBox>(L"Marcar");
  check->SetName(L"CheckInner");
  check->SetBounds(10, 20, 100, 17);
  auto* edit = group->Add<TEdit>();
  edit->SetBounds(10, 45, 100, 21);
  int clicks = 0, changes = 0;
  check->OnClick = [&] { ++clicks; };
  edit->OnChange = [&] { ++changes; };
  SendMessageW(check->Handle(), BM_CLICK, 0, 0);  // a real click through the group box
  EXPECT_TRUE(check->Checked());
  check->SetChecked(false);  // a change by code runs OnClick too
  check->SetChecked(false);  // no change, no click
  EXPECT_EQ(clicks, 2);
  // SetText raises OnChange exactly once.
  edit->SetText(L"abc");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.FindControl(L"CheckInner"), check);
  // Form() walks up through the group box and the panel to the form itself.
  EXPECT_EQ(check->Form(), &f);
  // Colours are reflected to the control itself.
  edit->SetColor(clYellow);
  edit->SetFontColor(clRed);
  HDC dc = GetDC(edit->Handle());
  // The message goes to the group box, the edit's direct parent, as Windows would send it; the
  // brush returned and the DC colours must come from the edit's own settings.
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(group->Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(edit->Handle())));
  EXPECT_NE(brush, nullptr);
  EXPECT_EQ(GetTextColor(dc), clRed);
  EXPECT_EQ(GetBkColor(dc), clYellow);
  ReleaseDC(edit->Handle(), dc);
}

TEST(Controls, EditProperties) {
  TForm f;
  auto* e = f.Add<TEdit>();
  e->SetText(L"abcdef");
  e->SetSelStart(2);
  e->SetSelLength(3);
  EXPECT_EQ(e->SelStart(), 2);
  EXPECT_EQ(e->SelLength(), 3);
  EXPECT_EQ(e->SelText(), L"cde");
  // Replacing the selected "cde" in "abcdef" with "X" gives "abXf", four characters, so SelectAll
  // then selects 4.
  e->SetSelText(L"X");
  EXPECT_EQ(e->Text(), L"abXf");
  e->SelectAll();
  EXPECT_EQ(e->SelLength(), 4);
  e->SetMaxLength(5);
  EXPECT_EQ(e->MaxLength(), 5);
  e->SetReadOnly(true);
  EXPECT_TRUE(e->ReadOnly());
  e->SetPasswordChar(L'*');
  EXPECT_EQ(e->PasswordChar(), L'*');
  e->SetAlignment(taRightJustify);
  EXPECT_EQ(e->Alignment(), taRightJustify);
}

TEST(Controls, MemoLines) {
  TForm f;
  auto* m = f.Add<TMemo>();
  // An empty line in the middle is kept as its own line.
  m->SetLines({L"um", L"dois", L"", L"quatro"});
  EXPECT_THAT(m->Lines(), ElementsAre(L"um", L"dois", L"", L"quatro"));
  m->AddLine(L"cinco");
  EXPECT_EQ(m->LineCount(), 5);
  m->SetReadOnly(true);
  EXPECT_TRUE(m->ReadOnly());
}

TEST(Controls, ListAndComboBoxes) {
  TForm f;
  auto* lb = f.Add<TListBox>();
  lb->SetItems({L"a", L"b", L"c"});
  EXPECT_EQ(lb->Count(), 3);
  // A new list has no selection, shown as -1.
  EXPECT_EQ(lb->ItemIndex(), -1);
  lb->SetItemIndex(1);
  EXPECT_EQ(lb->Item(lb->ItemIndex()), L"b");
  // Deleting the first item moves the rest up.
  lb->DeleteItem(0);
  EXPECT_THAT(lb->Items(), ElementsAre(L"b", L"c"));

  auto* cb = f.Add<TComboBox>(csDropDownList);
  cb->SetItems({L"Windows", L"Linux"});
  cb->SetItemIndex(1);
  EXPECT_EQ(cb->ItemIndex(), 1);
  // In a drop-down list combo box, Text is the caption of the selected item.
  EXPECT_EQ(cb->Text(), L"Linux");
  cb->SetDroppedWidth(300);
  EXPECT_EQ(cb->DroppedWidth(), 300);
  auto* ce = f.Add<TComboBox>(csDropDown);
  int changes = 0;
  ce->OnChange = [&] { ++changes; };
  ce->SetText(L"livre");
  EXPECT_EQ(ce->Text(), L"livre");
  EXPECT_EQ(ce->Style(), csDropDown);
}

TEST(Controls, ProgressBarHas32BitRange) {
  TForm f;
  auto* p = f.Add<TProgressBar>();
  // The values lie far beyond a 16-bit range; both the range and the position must keep them
  // exactly.
  p->SetRange(0, 2000000000);
  p->SetPosition(1500000000);
  EXPECT_EQ(p->Position(), 1500000000);
  p->SetPosition(2100000000);  // clamped to the range
  EXPECT_EQ(p->Position(), 2000000000);
  p->SetRange(0, 100);
  p->SetPosition(0);
  p->Step = 7;
  // From 0, two steps of 7 give 14.
  p->StepIt();
  p->StepIt();
  EXPECT_EQ(p->Position(), 14);
}

TEST(Controls, ListViewReport) {
  TForm f;
  auto* lv = f.Add<TListView>();
  lv->AddColumn(L"Nome", 120);
  lv->AddColumn(L"Versão", 60, taRightJustify);
  EXPECT_EQ(lv->ColumnCount(), 2);
  std::vector<std::pair<int, bool>> events;
  lv->OnSelectItem = [&](int i, bool sel) { events.emplace_back(i, sel); };
  // Caption, sub-item texts and an item data value; the second item is added without data.
  lv->AddItem(L"Firebird", {L"2.5"}, 7);
  lv->AddItem(L"Interbase", {L"6.0"});
  EXPECT_EQ(lv->ItemCount(), 2);
  // Column 1 is the first sub-item, so the item's caption is column 0.
  EXPECT_EQ(lv->ItemText(0, 1), L"2.5");
  EXPECT_EQ(lv->ItemData(0), 7);
  lv->SetItemText(1, 1, L"7.1");
  EXPECT_EQ(lv->ItemText(1, 1), L"7.1");
  lv->SetItemIndex(1);
  EXPECT_EQ(lv->ItemIndex(), 1);
  EXPECT_THAT(lv->SelectedIndexes(), ElementsAre(1));
  // Contains rather than an exact list, since selecting one item may also raise other selection
  // events.
  EXPECT_THAT(events, ::testing::Contains(std::make_pair(1, true)));
  lv->SetCheckboxes(true);
  // Check marks can only be read after SetCheckboxes turns them on.
  lv->SetChecked(0, true);
  EXPECT_TRUE(lv->Checked(0));
  lv->ClearItems();
  EXPECT_EQ(lv->ItemCount(), 0);
}

TEST(Controls, PaintedControlsAndAlignment) {
  TForm f;
  f.SetClientSize(400, 300);
  auto* top = f.Add<TPanel>(L"Topo");
  top->SetHeight(50);
  top->SetAlign(alTop);
  auto* bottom = f.Add<TPanel>();
  bottom->SetHeight(40);
  bottom->SetAlign(alBottom);
  auto* client = f.Add<TPanel>();
  client->SetAlign(alClient);
  client->SetBevelOuter(bvLowered);
  // A top-aligned panel spans the full client width of 400.
  EXPECT_EQ(top->Width(), 400);
  // The bottom panel sits at 300 - 40 = 260.
  EXPECT_EQ(bottom->Top(), 260);
  EXPECT_EQ(client->Top(), 50);
  // The client panel fills what is left between the other two: from 50 to 260, a height of 210.
  EXPECT_EQ(client->Height(), 210);
  auto* bevel = client->Add<TBevel>(bsTopLine);
  bevel->SetBounds(0, 0, 100, 2);
  auto* shape = client->Add<TShape>(stEllipse);
  shape->SetBrushColor(clBlue);
  auto* image = client->Add<TImage>();
  EXPECT_TRUE(image->Empty());
  image->SetSystemIcon(IDI_WARNING);
  EXPECT_FALSE(image->Empty());
  HDC sdc = GetDC(nullptr);
  image->SetBitmap(CreateCompatibleBitmap(sdc, 16, 16));
  ReleaseDC(nullptr, sdc);
  image->Stretch = true;
  int clicks = 0;
  image->OnClick = [&] { ++clicks; };
  f.Show();
  f.Update();  // paints every control once
  // A button-up message alone is enough to fire the image's OnClick.
  SendMessageW(image->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(clicks, 1);
  f.Hide();
}

// TickTimers fires enabled timers without waiting for real time; the interval of 60000 ms keeps a
// real tick from arriving while the test runs.
TEST(Controls, TimerTicksThroughTheDriver) {
  TTimer t(60000);
  int ticks = 0;
  t.OnTimer = [&] { ++ticks; };
  TickTimers();
  EXPECT_EQ(ticks, 0);  // disabled
  t.SetEnabled(true);
  TickTimers();
  TickTimers();
  EXPECT_EQ(ticks, 2);
  t.SetEnabled(false);
  TickTimers();
  EXPECT_EQ(ticks, 2);
}

// This timer fires from real timer messages, which WaitWithMessages dispatches while it waits on
// the event.
TEST(Controls, RealTimerFiresWhileWaitingWithMessages) {
  TTimer t(10, true);
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int ticks = 0;
  t.OnTimer = [&] {
    if (++ticks == 3) SetEvent(ev);
  };
  EXPECT_TRUE(WaitWithMessages(ev, 10000));
  // At least three, since more ticks may arrive before the wait returns.
  EXPECT_GE(ticks, 3);
  CloseHandle(ev);
}

TEST(Controls, StripAccelChars) {
  EXPECT_EQ(StripAccelChars(L"&Yes"), L"Yes");
  // A doubled "&&" becomes one literal "&", and a trailing lone "&" is dropped.
  EXPECT_EQ(StripAccelChars(L"P&&D"), L"P&D");
  EXPECT_EQ(StripAccelChars(L"N&o to All"), L"No to All");
  EXPECT_EQ(StripAccelChars(L"a&"), L"a");
}
