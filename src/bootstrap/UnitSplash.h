// TFormSplash: the borderless start-up picture shown while the package is
// unpacked.
#pragma once

#include <windows.h>

#include <string>

namespace qrx {

class TFormSplash {
 public:
  static constexpr int Width = 402;
  static constexpr int Height = 166;

  // A positioned text drawn on the picture (the form's labels).
  struct TLabelItem {
    const wchar_t* Name;
    std::wstring Caption;
    int Left, Top;
    COLORREF Color;
    const wchar_t* FontName;
    int FontHeight;  // pixels
    bool Bold;
  };

  TFormSplash();  // creates the window hidden, centred on the screen
  ~TFormSplash();
  TFormSplash(const TFormSplash&) = delete;
  TFormSplash& operator=(const TFormSplash&) = delete;

  void Show();    // shows without waiting
  void Update();  // repaints at once
  void Hide();

  HWND Handle() const { return wnd_; }
  const TLabelItem& Label2() const { return label2_; }
  const TLabelItem& Label3() const { return label3_; }
  const TLabelItem& LabelYear() const { return labelYear_; }
  // Image2: the small picture near the lower left corner.
  RECT Image2Rect() const { return {14, Height - 14 - 41, 14 + 51, Height - 14}; }

 private:
  static LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void Paint(HDC dc);
  void DrawLabel(HDC dc, const TLabelItem& item);

  HWND wnd_ = nullptr;
  TLabelItem label2_, label3_, labelYear_;
  int dpi_ = 96;
};

}  // namespace qrx
