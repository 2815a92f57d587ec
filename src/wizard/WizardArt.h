// The wizard's pictures, drawn in code (no image files).
#pragma once

#include <windows.h>

#include <algorithm>

namespace qrx {

// Paints the left picture strip into a device context of that size.
void PaintWizardStrip(HDC dc, int width, int height);
// The strip as a bitmap (the caller owns it).
// width and height are 96-DPI pixels; the bitmap is made at dpi (its size
// scaled by dpi / 96) and drawn at that resolution.
HBITMAP CreateWizardStripBitmap(int width, int height, int dpi = 96);
// The window icon (32-bit with alpha; the caller owns it).
HICON CreateWizardIcon(int size);

}  // namespace qrx
