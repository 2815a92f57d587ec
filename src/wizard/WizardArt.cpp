// The wizard's pictures, drawn in code: the left strip and the window icon.
#include "wizard/WizardArt.h"

#include <cmath>

namespace qrx {

namespace {

COLORREF Mix(COLORREF a, COLORREF b, double t) {
  auto ch = [t](int x, int y) { return static_cast<BYTE>(x + (y - x) * t + 0.5); };
  return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)), ch(GetBValue(a), GetBValue(b)));
}

void FillCircle(HDC dc, int cx, int cy, int r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, cx - r, cy - r, cx + r + 1, cy + r + 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

// Draws the mark: a ring with a tail (a stylised Q) made of boxes, as on the strip.
void DrawMark(HDC dc, int cx, int cy, int r, COLORREF ring, COLORREF inner) {
  FillCircle(dc, cx, cy, r, ring);
  FillCircle(dc, cx, cy, r * 6 / 10, inner);
  HPEN pen = CreatePen(PS_SOLID, std::max(2, r / 4), ring);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, cx + r / 3, cy + r / 3, nullptr);
  LineTo(dc, cx + r + r / 3, cy + r + r / 3);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

void PaintWizardStrip(HDC dc, int width, int height) {
  const COLORREF top = RGB(14, 46, 92), bottom = RGB(22, 128, 140);
  // One band per row (a rectangle, so that rows scaled to a device leave no
  // gaps between them).
  for (int y = 0; y < height; ++y) {
    HBRUSH band = CreateSolidBrush(Mix(top, bottom, static_cast<double>(y) / std::max(1, height - 1)));
    RECT row{0, y, width, y + 1};
    FillRect(dc, &row, band);
    DeleteObject(band);
  }
  // Soft rings in the background.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  for (int i = 0; i < 6; ++i) {
    HPEN pen = CreatePen(PS_SOLID, 1, Mix(top, RGB(255, 255, 255), 0.10 + 0.03 * i));
    HGDIOBJ old = SelectObject(dc, pen);
    int r = 40 + i * 22;
    Ellipse(dc, width - r, height / 3 - r, width + r, height / 3 + r);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  SelectObject(dc, oldBrush);
  // Rising steps: the progress of an installation.
  for (int i = 0; i < 5; ++i) {
    int h = 8 + i * 7;   // the tallest stays clear of the name above
    RECT bar{18 + i * 24, height - 44 - h, 36 + i * 24, height - 44};
    HBRUSH b = CreateSolidBrush(Mix(RGB(120, 220, 200), RGB(255, 255, 255), i * 0.15));
    FillRect(dc, &bar, b);
    DeleteObject(b);
  }
  DrawMark(dc, width / 2, 58, 30, RGB(255, 255, 255), Mix(top, bottom, 0.25));
  // Product line name.
  LOGFONTW lf{};
  lf.lfHeight = -22;
  lf.lfWeight = FW_BOLD;
  lf.lfQuality = ANTIALIASED_QUALITY;
  wcscpy_s(lf.lfFaceName, L"Tahoma");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT text{0, 98, width, 126};
  DrawTextW(dc, L"Quarix", -1, &text, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  lf.lfHeight = -11;
  lf.lfWeight = FW_NORMAL;
  HFONT small = CreateFontIndirectW(&lf);
  SelectObject(dc, small);
  SetTextColor(dc, RGB(200, 230, 235));
  RECT sub{0, 124, width, 140};
  DrawTextW(dc, L"Instalador", -1, &sub, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  SelectObject(dc, oldFont);
  DeleteObject(small);
  DeleteObject(font);
}

HBITMAP CreateWizardStripBitmap(int width, int height, int dpi) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96));
  ReleaseDC(nullptr, screen);
  if (!bitmap) {
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Painted in 96-DPI units mapped to the device: lines, rings and text
  // come out at the bitmap's full resolution.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 96, 96, nullptr);
  SetViewportExtEx(dc, dpi, dpi, nullptr);
  PaintWizardStrip(dc, width, height);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

HICON CreateWizardIcon(int size) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  // Anti-aliased ring with a tail, computed per pixel with alpha.
  auto* px = static_cast<DWORD*>(bits);
  const double c = (size - 1) / 2.0, outer = size * 0.40, inner = size * 0.24;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double dx = x - c + size * 0.04, dy = y - c + size * 0.04;
      double d = std::sqrt(dx * dx + dy * dy);
      double ring = std::clamp(std::min(outer - d, d - inner) + 0.5, 0.0, 1.0);
      // The tail: a thick segment towards the lower right.
      double tx = x - c, ty = y - c;
      double along = (tx + ty) / std::sqrt(2.0), across = std::fabs(tx - ty) / std::sqrt(2.0);
      double tail = (along > size * 0.12 && along < size * 0.52) ? std::clamp(size * 0.08 - across + 0.5, 0.0, 1.0) : 0.0;
      double a = std::max(ring, tail);
      COLORREF col = Mix(RGB(14, 46, 92), RGB(22, 128, 140), static_cast<double>(y) / size);
      BYTE alpha = static_cast<BYTE>(a * 255 + 0.5);
      // Premultiplied BGRA.
      px[y * size + x] = (static_cast<DWORD>(alpha) << 24) | (static_cast<DWORD>(GetRValue(col) * a) << 16) |
                         (static_cast<DWORD>(GetGValue(col) * a) << 8) | static_cast<DWORD>(GetBValue(col) * a);
    }
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace qrx
