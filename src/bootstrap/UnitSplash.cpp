#include "bootstrap/UnitSplash.h"

#include "QRXSettings.h"
#include "support/Handles.h"
#include "support/Strings.h"
#include "ui/Controls.h"

namespace qrx {

namespace {
constexpr const wchar_t* kClassName = L"TFormSplash";

void RegisterSplashClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  done = true;
}

// Vertical blend between two colours over a rectangle.
void FillGradient(HDC dc, const RECT& rc, COLORREF top, COLORREF bottom) {
  TRIVERTEX v[2] = {};
  v[0].x = rc.left;
  v[0].y = rc.top;
  v[0].Red = static_cast<COLOR16>(GetRValue(top) << 8);
  v[0].Green = static_cast<COLOR16>(GetGValue(top) << 8);
  v[0].Blue = static_cast<COLOR16>(GetBValue(top) << 8);
  v[1].x = rc.right;
  v[1].y = rc.bottom;
  v[1].Red = static_cast<COLOR16>(GetRValue(bottom) << 8);
  v[1].Green = static_cast<COLOR16>(GetGValue(bottom) << 8);
  v[1].Blue = static_cast<COLOR16>(GetBValue(bottom) << 8);
  GRADIENT_RECT r{0, 1};
  GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
}
}  // namespace

TFormSplash::TFormSplash() {
  label2_ = {L"Label2", settings::AppTitle, 35, 49, RGB(0, 0, 0), L"Tahoma", 35, true};
  label3_ = {L"Label3", settings::AppTitle, 37, 46, RGB(255, 255, 255), L"Tahoma", 35, true};
  SYSTEMTIME now;
  GetLocalTime(&now);
  labelYear_ = {L"LabelYear", Format(L"%04u", static_cast<unsigned>(now.wYear)),
                Width - 48, Height - 24, RGB(255, 255, 255), L"Arial", 13, false};

  RegisterSplashClass();
  wnd_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, settings::AppTitle,
                         WS_POPUP, 0, 0, Width, Height, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  if (wnd_) {
    SetWindowLongPtrW(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(wnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFormSplash::WndProc));
    // The picture is given at 96 DPI; the window is as large as it is at
    // the scale of the primary monitor (the system's DPI), on whose screen
    // it is centred.
    dpi_ = ui::SystemDpi();
    int w = MulDiv(Width, dpi_, 96), h = MulDiv(Height, dpi_, 96);
    SetWindowPos(wnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

TFormSplash::~TFormSplash() {
  if (wnd_) DestroyWindow(wnd_);
}

void TFormSplash::Show() {
  if (wnd_) ShowWindow(wnd_, SW_SHOWNOACTIVATE);
}

void TFormSplash::Update() {
  if (wnd_) UpdateWindow(wnd_);
}

void TFormSplash::Hide() {
  if (wnd_) ShowWindow(wnd_, SW_HIDE);
}

LRESULT CALLBACK TFormSplash::WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TFormSplash*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      if (self) self->Paint(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      return DefWindowProcW(wnd, msg, wp, lp);
  }
}

void TFormSplash::DrawLabel(HDC dc, const TLabelItem& item) {
  unique_gdiobj font(CreateFontW(-item.FontHeight, 0, 0, 0, item.Bold ? FW_BOLD : FW_NORMAL, 0, 0,
                                 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 ANTIALIASED_QUALITY, DEFAULT_PITCH, item.FontName));
  HGDIOBJ old = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, item.Color);
  TextOutW(dc, item.Left, item.Top, item.Caption.c_str(), static_cast<int>(item.Caption.size()));
  SelectObject(dc, old);
}

void TFormSplash::Paint(HDC dc) {
  // Drawn in 96-DPI units and mapped to the window's DPI, so that the
  // gradients, the mark and the text are drawn at the device's resolution.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 96, 96, nullptr);
  SetViewportExtEx(dc, dpi_, dpi_, nullptr);
  // Image1: the background picture over the whole window.
  RECT all{0, 0, Width, Height};
  FillGradient(dc, all, RGB(24, 78, 140), RGB(8, 30, 64));
  RECT band{0, Height - 40, Width, Height};
  FillGradient(dc, band, RGB(8, 30, 64), RGB(4, 16, 36));
  // Image2: the maker's small mark near the lower left corner.
  RECT mark = Image2Rect();
  FillGradient(dc, mark, RGB(250, 190, 40), RGB(220, 120, 20));
  unique_gdiobj pen(CreatePen(PS_SOLID, 3, RGB(255, 255, 255)));
  HGDIOBJ oldPen = SelectObject(dc, pen.get());
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, mark.left + 12, mark.top + 7, mark.right - 12, mark.bottom - 7);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  // Title with its shadow, then the year.
  DrawLabel(dc, label2_);
  DrawLabel(dc, label3_);
  DrawLabel(dc, labelYear_);
}

}  // namespace qrx
