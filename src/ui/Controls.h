// Controls placed by pixel on forms, panels and group boxes.
//
// Every control is a real Win32 window created in its constructor (hidden
// parents are fine) and subclassed: messages go through the virtual
// WndProc, which a derived class overrides and ends with a call to the base
// class for default handling. Notifications that Windows sends to the parent
// (WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*, WM_DRAWITEM, WM_HSCROLL/WM_VSCROLL)
// are reflected back to the child that sent them as CN_BASE + message.
//
// Ownership: a control created with parent->Add<T>(args...) is owned by the
// parent and destroyed with it. A control can also be a member of a form
// (constructed with the parent pointer); it then unregisters itself when it is
// destroyed. Never delete an owned control yourself.
//
// Properties follow the pattern Caption()/SetCaption(...). Events are public
// std::function members; they run inside the window procedure, so an
// exception escaping one reaches Application().HandleException.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/Handles.h"
#include "ui/Application.h"

namespace qrx::ui {

class TForm;

// Reflected notifications (received by the control that caused them).
inline constexpr UINT CN_BASE = 0xBC00;
inline constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;        // HIWORD(wp) = notification code
inline constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY;          // lp = NMHDR*
inline constexpr UINT CN_CTLCOLOREDIT = CN_BASE + WM_CTLCOLOREDIT;      // wp = HDC, return HBRUSH or 0
inline constexpr UINT CN_CTLCOLORSTATIC = CN_BASE + WM_CTLCOLORSTATIC;  // wp = HDC, return HBRUSH or 0
inline constexpr UINT CN_CTLCOLORBTN = CN_BASE + WM_CTLCOLORBTN;
inline constexpr UINT CN_CTLCOLORLISTBOX = CN_BASE + WM_CTLCOLORLISTBOX;
inline constexpr UINT CN_DRAWITEM = CN_BASE + WM_DRAWITEM;
inline constexpr UINT CN_HSCROLL = CN_BASE + WM_HSCROLL;
inline constexpr UINT CN_VSCROLL = CN_BASE + WM_VSCROLL;

// Colours: a COLORREF, or clDefault for the system's colour.
using TColor = COLORREF;
inline constexpr TColor clDefault = CLR_DEFAULT;
inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clWhite = RGB(255, 255, 255);
inline constexpr TColor clRed = RGB(255, 0, 0);
inline constexpr TColor clMaroon = RGB(128, 0, 0);
inline constexpr TColor clGreen = RGB(0, 128, 0);
inline constexpr TColor clBlue = RGB(0, 0, 255);
inline constexpr TColor clNavy = RGB(0, 0, 128);
inline constexpr TColor clGray = RGB(128, 128, 128);
inline constexpr TColor clSilver = RGB(192, 192, 192);
inline constexpr TColor clYellow = RGB(255, 255, 0);
// A system colour (COLOR_BTNFACE, COLOR_WINDOW...) as a concrete COLORREF.
TColor SysColor(int index);

// Font description; the form and its controls start with Tahoma 8 pt.
struct TFont {
  std::wstring Name = L"Tahoma";
  int Size = 8;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  TColor Color = clDefault;  // text colour; clDefault = system text colour
  bool operator==(const TFont&) const = default;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TControl {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl();

  // The control object behind a window of this layer, or nullptr.
  static TControl* FromHandle(HWND hwnd);

  HWND Handle() const { return handle_; }
  TControl* Parent() const { return parent_; }
  // The form that contains this control (itself for a form), or nullptr.
  TForm* Form() const;

  // Component name (tests and the message dialog find controls by it).
  const std::wstring& Name() const { return name_; }
  void SetName(std::wstring name) { name_ = std::move(name); }

  // Creates a child owned by this control: parent->Add<TButton>(L"BtnOk").
  // Extra arguments go to the child's constructor after the parent.
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto p = std::make_unique<T>(this, std::forward<Args>(args)...);
    T* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }
  // Direct children in tab order.
  const std::vector<TControl*>& Controls() const { return children_; }
  // Depth-first search of the children by component name (case-insensitive).
  TControl* FindControl(std::wstring_view name) const;
  template <typename T>
  T* Find(std::wstring_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // Position and size in 96-DPI pixels, relative to the parent's client area
  // (for a form: the screen, outer size). The window itself is placed at the
  // form's DPI: each edge is scaled by Dpi() / 96, so controls that touch or
  // lie apart at 96 DPI touch or lie apart at every scale.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const;
  int ClientWidth() const;
  int ClientHeight() const;
  // The DPI of the monitor the control's form is on (96 = 100 %).
  int Dpi() const;
  // A length of 96-DPI pixels at this control's DPI, and back.
  int ScaleValue(int v) const { return MulDiv(v, Dpi(), 96); }
  int UnscaleValue(int v) const { return MulDiv(v, 96, Dpi()); }
  // The size of text in this control's font, in 96-DPI pixels (rounded up);
  // wrapped at wrapWidth (96-DPI pixels) when that is above 0.
  SIZE TextSize(std::wstring_view text, int wrapWidth = 0) const;
  // Docking inside the parent's client area, applied when the parent resizes.
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  // Window text: the caption of labels, buttons, forms; the text of edits.
  std::wstring Caption() const;
  void SetCaption(std::wstring_view text);
  std::wstring Text() const { return Caption(); }
  void SetText(std::wstring_view text) { SetCaption(text); }

  bool Enabled() const;
  void SetEnabled(bool v);
  bool Visible() const;  // the control's own flag (WS_VISIBLE)
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent visible.
  bool Showing() const;

  // Font and colours (Font().Color is the text colour, Color() the background).
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& f);
  void SetFontBold(bool bold);
  void SetFontSize(int points);
  void SetFontColor(TColor c);
  // True while the control uses its parent's font (until SetFont is called).
  bool ParentFont() const { return parentFont_; }
  HFONT FontHandle() const;
  TColor Color() const { return color_; }
  void SetColor(TColor c);

  // Mouse cursor over the control's client area: a system cursor id
  // (IDC_WAIT...), or nullptr for the parent's (the window class's at the top).
  LPCWSTR CursorShape() const { return cursor_; }
  void SetCursorShape(LPCWSTR systemCursor) { cursor_ = systemCursor; }

  // Keyboard focus and tab order.
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v);
  int TabOrder() const;
  void SetTabOrder(int order);
  bool CanFocus() const;  // showing, enabled and on a form
  bool Focused() const;
  void SetFocus();

  // Tool-tip text (shown when ShowHint is on).
  const std::wstring& Hint() const { return hint_; }
  void SetHint(std::wstring hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v);

  void Invalidate();
  void Update();  // repaints now
  void Repaint() { Invalidate(); Update(); }
  void BringToFront();

  // Application-defined value.
  intptr_t Tag = 0;

  // Events common to every control.
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void()> OnEnter;  // gained the focus
  std::function<void()> OnExit;   // lost the focus
  // Key events of the focused control; setting key (or ch) to 0 consumes it.
  std::function<void(WORD& key, TShiftState shift)> OnKeyDown;
  std::function<void(WORD& key, TShiftState shift)> OnKeyUp;
  std::function<void(wchar_t& ch)> OnKeyPress;

  // Message handler of this control. Override to handle a message and call
  // the base class's WndProc for everything else.
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  // Sends a message to this control's window.
  LRESULT Perform(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
    return SendMessageW(handle_, msg, wp, lp);
  }

  // Key handling from the message loop, before the key is translated and
  // dispatched (the form's KeyPreview handler runs first). The defaults call
  // OnKeyDown / OnKeyPress.
  virtual void DoKeyDown(WORD& key, TShiftState shift);
  virtual void DoKeyPress(wchar_t& ch);
  // Runs OnClick (buttons add their modal result first).
  virtual void Click();

 protected:
  // Creates the window: a system class (L"BUTTON", L"EDIT", WC_LISTVIEWW...)
  // or nullptr for this layer's own painted class. parent may be nullptr only
  // for forms.
  TControl(TControl* parent, const wchar_t* className, DWORD style, DWORD exStyle,
           std::wstring_view text = {});
  // For forms: the window is created later with CreateHandle.
  explicit TControl(TControl* parent);
  void CreateHandle(const wchar_t* className, DWORD style, DWORD exStyle, HWND owner,
                    std::wstring_view text, int x, int y, int w, int h);

  // Calls the window's original procedure.
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);
  // Painting for the layer's own class (panels, bevels, images, shapes).
  virtual void Paint(HDC dc, const RECT& client);
  // Background brush for WM_CTLCOLOR*: returns 0 for the default look.
  virtual HBRUSH CtlColor(HDC dc, UINT kind);
  // Called after the font changed (the window already has the new font).
  virtual void FontChanged() {}
  // Called after the form moved to a monitor of another DPI, once the
  // control's place and font are rescaled (pictures load their size here).
  virtual void DpiChanged() {}
  // Moves every child from oldDpi to the form's current DPI and renews the
  // fonts, depth first.
  void RescaleChildren(int oldDpi);
  // Lays out children with Align after a size change.
  void Realign();
  void SetStyleBits(DWORD mask, bool on, bool ex = false);
  bool HasStyle(DWORD bits, bool ex = false) const;
  HBRUSH BackgroundBrush();

  std::wstring name_;
  TControl* parent_ = nullptr;
  HWND handle_ = nullptr;
  std::vector<TControl*> children_;
  std::vector<std::unique_ptr<TControl>> owned_;
  TFont font_;
  bool parentFont_ = true;
  unique_gdiobj fontHandle_;
  int fontDpi_ = 0;  // the DPI fontHandle_ was made for
  TColor color_ = clDefault;
  unique_gdiobj brush_;
  TColor brushColor_ = clDefault;
  bool tabStop_ = false;
  std::wstring hint_;
  bool showHint_ = true;
  TAlign align_ = alNone;
  bool ownClass_ = false;
  LPCWSTR cursor_ = nullptr;

 private:
  friend class TApplication;
  friend class TForm;
  static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void Attach(HWND hwnd);
  void Detach();
  void ApplyFont();
  void ParentFontChanged();
  bool ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void UpdateToolTip();
};

// Static text. Word wrap, alignment, transparency and auto size.
class TLabel : public TControl {
 public:
  explicit TLabel(TControl* parent, std::wstring_view caption = {});
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  // Transparent: the parent's background shows through.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  // "&" marks an accelerator (default) or is shown literally.
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool v);
  // AutoSize: the label resizes to its text after each caption change
  // (width grows unless WordWrap, then height grows).
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  void AdjustSize();
  // Size the caption takes as the label draws it: wrapped at the label's
  // width unless it is a left-aligned label without word wrap.
  SIZE TextExtent() const;
  // Makes the label as high as its text needs (never lower) and gives the
  // number of pixels it grew, so a layout can move what lies below.
  int GrowToText();
  // Control that gets the focus when the label's accelerator is pressed.
  TControl* FocusControl = nullptr;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  HBRUSH CtlColor(HDC dc, UINT kind) override;
  void FontChanged() override;

 private:
  void UpdateStyle();
  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  bool transparent_ = false;
  bool showAccelChar_ = true;
  bool autoSize_ = false;
};

enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrHelp = 9,
  mrTryAgain = 10,
  mrContinue = 11,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

// Push button. Default: pressed by Enter; Cancel: pressed by Esc; a non-zero
// ModalResult is given to the form when clicked (before OnClick runs).
class TButton : public TControl {
 public:
  explicit TButton(TControl* parent, std::wstring_view caption = {});
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  // Presses the button as a click would (does nothing when disabled).
  void Click() override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  int modalResult_ = 0;
};

// Single-line edit. extraStyle adds ES_* bits at creation (ES_RIGHT, ES_NUMBER...).
class TEdit : public TControl {
 public:
  explicit TEdit(TControl* parent, DWORD extraStyle = 0, DWORD extraExStyle = 0);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int n);  // 0 = no limit
  bool ReadOnly() const;
  void SetReadOnly(bool v);
  wchar_t PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(wchar_t c);  // 0 = plain text
  TAlignment Alignment() const;
  void SetAlignment(TAlignment a);
  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int pos);
  void SetSelLength(int len);
  void SelectAll();
  std::wstring SelText() const;
  void SetSelText(std::wstring_view text);  // replaces the selection
  bool Modified() const;
  void SetModified(bool v);
  void Clear() { SetText(L""); }
  // Runs after every change of the text (typing or SetText).
  std::function<void()> OnChange;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  HBRUSH CtlColor(HDC dc, UINT kind) override;
  TEdit(TControl* parent, DWORD style, DWORD exStyle, bool);

 private:
  int maxLength_ = 0;
  wchar_t passwordChar_ = 0;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Multi-line edit.
class TMemo : public TEdit {
 public:
  explicit TMemo(TControl* parent, TScrollStyle scroll = ssVertical, bool wordWrap = true);
  std::vector<std::wstring> Lines() const;
  void SetLines(const std::vector<std::wstring>& lines);
  void AddLine(std::wstring_view line);
  int LineCount() const;
  // Enter inserts a new line (default) or goes to the default button.
  bool WantReturns = true;
  // Tab is inserted as text instead of moving the focus.
  bool WantTabs = false;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// Check box; setting Checked to another value runs OnClick as a click does.
class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TControl* parent, std::wstring_view caption = {});
  bool Checked() const;
  void SetChecked(bool v);
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  HBRUSH CtlColor(HDC dc, UINT kind) override;
};

// List of strings with one selected item.
class TListBox : public TControl {
 public:
  explicit TListBox(TControl* parent, DWORD extraStyle = 0);
  std::vector<std::wstring> Items() const;
  void SetItems(const std::vector<std::wstring>& items);
  int AddItem(std::wstring_view text);  // returns the index
  void InsertItem(int index, std::wstring_view text);
  void DeleteItem(int index);
  void ClearItems();
  int Count() const;
  std::wstring Item(int index) const;
  int ItemIndex() const;  // -1 = none
  void SetItemIndex(int index);
  // OnClick runs when the selection changes by the user; OnDblClick on a double click.
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

enum TComboBoxStyle { csDropDown, csDropDownList, csSimple };

class TComboBox : public TControl {
 public:
  explicit TComboBox(TControl* parent, TComboBoxStyle style = csDropDown);
  TComboBoxStyle Style() const { return style_; }
  std::vector<std::wstring> Items() const;
  void SetItems(const std::vector<std::wstring>& items);
  int AddItem(std::wstring_view text);
  void ClearItems();
  int Count() const;
  std::wstring Item(int index) const;
  int ItemIndex() const;
  void SetItemIndex(int index);  // also sets the text
  // Width of the drop-down list in pixels (0 = the control's width).
  int DroppedWidth() const;
  void SetDroppedWidth(int w);
  bool DroppedDown() const;
  void SetDroppedDown(bool v);
  void SetMaxLength(int n);
  // OnChange: the text or the selection changed; OnSelect: an item was chosen.
  std::function<void()> OnChange;
  std::function<void()> OnSelect;
  std::function<void()> OnDropDown;
  std::function<void()> OnCloseUp;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  HBRUSH CtlColor(HDC dc, UINT kind) override;

 private:
  TComboBoxStyle style_;
};

// Progress bar with a 32-bit range.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TControl* parent, bool smooth = true);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const;
  void SetMin(int v);
  void SetMax(int v);
  void SetRange(int min, int max);
  void SetPosition(int v);
  int Step = 10;
  void StepIt();
  void StepBy(int delta);
  // Marquee: moving block for work of unknown length.
  void SetMarquee(bool on);

 private:
  int min_ = 0;
  int max_ = 100;
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// List view in report style: columns, items with sub items, selection.
// extraStyle adds LVS_* bits at creation (LVS_OWNERDATA, LVS_SHAREIMAGELISTS...).
class TListView : public TControl {
 public:
  explicit TListView(TControl* parent, TViewStyle style = vsReport, DWORD extraStyle = 0);
  void AddColumn(std::wstring_view caption, int width, TAlignment align = taLeftJustify);
  int ColumnCount() const;
  // Adds an item with its sub item texts; returns its index.
  int AddItem(std::wstring_view caption, const std::vector<std::wstring>& subItems = {},
              LPARAM data = 0);
  void DeleteItem(int index);
  void ClearItems();
  int ItemCount() const;
  // column 0 = caption, 1.. = sub items
  std::wstring ItemText(int index, int column = 0) const;
  void SetItemText(int index, int column, std::wstring_view text);
  LPARAM ItemData(int index) const;
  // Focused/selected item, -1 = none.
  int ItemIndex() const;
  void SetItemIndex(int index);
  bool IsSelected(int index) const;
  std::vector<int> SelectedIndexes() const;
  bool MultiSelect() const;
  void SetMultiSelect(bool v);
  void SetRowSelect(bool v);
  void SetGridLines(bool v);
  void SetCheckboxes(bool v);
  bool Checked(int index) const;
  void SetChecked(int index, bool v);
  void SetShowColumnHeaders(bool v);
  void ScrollIntoView(int index);
  // A change of the selected item (index, selected).
  std::function<void(int index, bool selected)> OnSelectItem;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// Group box with a caption; a parent for other controls.
class TGroupBox : public TControl {
 public:
  explicit TGroupBox(TControl* parent, std::wstring_view caption = {});
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  HBRUSH CtlColor(HDC dc, UINT kind) override;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// Panel: a painted area with bevels and an optional centred caption; a parent
// for other controls.
class TPanel : public TControl {
 public:
  explicit TPanel(TControl* parent, std::wstring_view caption = {});
  TBevelCut BevelOuter() const { return bevelOuter_; }
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelOuter(TBevelCut b);
  void SetBevelInner(TBevelCut b);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int w);
  bool BorderSingle() const { return border_; }
  void SetBorderSingle(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  // Whether the caption is drawn (default true).
  bool ShowCaption = true;
  std::function<void(HDC dc, const RECT& client)> OnPaint;

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  bool border_ = false;
  TAlignment alignment_ = taCenter;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// Etched lines and boxes.
class TBevel : public TControl {
 public:
  explicit TBevel(TControl* parent, TBevelShape shape = bsBox, TBevelStyle style = bsLowered);
  TBevelShape Shape() const { return shape_; }
  TBevelStyle Style() const { return style_; }
  void SetShape(TBevelShape s);
  void SetStyle(TBevelStyle s);

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  TBevelShape shape_;
  TBevelStyle style_;
};

// Picture: a bitmap or an icon, from a resource or a handle.
class TImage : public TControl {
 public:
  explicit TImage(TControl* parent);
  // Takes ownership of the bitmap / icon.
  void SetBitmap(HBITMAP bmp);
  void SetIcon(HICON icon);
  // From the resources of module (nullptr = this program).
  bool LoadBitmapResource(const wchar_t* name, HINSTANCE module = nullptr);
  // A picture drawn for 96 DPI under name, and for 144 and 192 DPI under
  // name + "_150" and name + "_200": the version for this DPI (or the next
  // larger, drawn down to size), again when the DPI changes.
  bool LoadScaledBitmapResource(const std::wstring& name, HINSTANCE module = nullptr);
  bool LoadIconResource(const wchar_t* name, HINSTANCE module = nullptr, int size = 0);
  // A system icon (IDI_ERROR, IDI_WARNING, IDI_INFORMATION, IDI_QUESTION...).
  void SetSystemIcon(const wchar_t* id);
  bool Empty() const;
  HBITMAP Bitmap() const { return static_cast<HBITMAP>(bitmap_.get()); }
  HICON Icon() const { return icon_.get(); }
  bool Stretch = false;
  bool Proportional = false;
  bool Center = false;
  // Bitmap pixels of the bottom-left pixel's colour are not drawn.
  bool Transparent = false;

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  unique_gdiobj bitmap_;
  unique_hicon icon_;
  HICON sharedIcon_ = nullptr;  // system icons are not destroyed
  const wchar_t* systemIcon_ = nullptr;  // reloaded at the size of a new DPI
  std::wstring scaledName_;               // the same for a scaled bitmap
  HINSTANCE scaledModule_ = nullptr;
  int bitmapDpi_ = 0;  // the DPI the bitmap was drawn for; 0: device pixels

 protected:
  void DpiChanged() override;
};

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class TShape : public TControl {
 public:
  explicit TShape(TControl* parent, TShapeType shape = stRectangle);
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType s);
  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor c);  // clDefault = hollow
  TColor PenColor() const { return penColor_; }
  void SetPenColor(TColor c);
  int PenWidth() const { return penWidth_; }
  void SetPenWidth(int w);

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  TShapeType shape_;
  TColor brushColor_ = clWhite;
  TColor penColor_ = clBlack;
  int penWidth_ = 1;
};

// Timer on the GUI thread (ticks only while messages are dispatched).
class TTimer {
 public:
  explicit TTimer(UINT intervalMs = 1000, bool enabled = false);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  UINT Interval() const { return interval_; }
  void SetInterval(UINT ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  std::function<void()> OnTimer;
  // Runs OnTimer now as a tick would (exceptions go to the default handler).
  void Fire();
  // Every enabled timer of the process (the test driver ticks them by hand).
  static std::vector<TTimer*> ActiveTimers();

 private:
  void Restart();
  UINT interval_;
  bool enabled_;
  UINT_PTR id_ = 0;
};

// Text extent of s in font f, in device pixels (wrapWidth too).
SIZE MeasureText(HFONT font, std::wstring_view s, int wrapWidth = 0);

// The DPI of a window: GetDpiForWindow where Windows has it (10 1607 and
// later), else the system's DPI.
int WindowDpi(HWND hwnd);
// The system's DPI (the primary monitor's at logon).
int SystemDpi();

// Removes accelerator marks: "&Yes" -> "Yes", "P&&D" -> "P&D".
std::wstring StripAccelChars(std::wstring_view s);

// Names a control and sets its place; returns it, so that a form's set-up
// reads one line a control: Btn = Place(Add<TButton>(L"Ok"), L"Btn", 8, 8, 75, 25).
// Moves each control down by dy pixels.
void MoveDown(std::initializer_list<TControl*> controls, int dy);

template <typename T>
T* Place(T* control, std::wstring name, int x, int y, int w, int h) {
  control->SetName(std::move(name));
  control->SetBounds(x, y, w, h);
  return control;
}

}  // namespace qrx::ui
