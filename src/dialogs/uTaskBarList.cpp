/*
 * Creates a hidden message-only window and the shell taskbar list object, then routes three
 * registered messages through that window so that initialising and updating the taskbar happen
 * later, on the message loop, rather than inside the caller. The constructor stores the object
 * pointer in the window's user data; the static window procedure reads it back and forwards to the
 * virtual handler, which subclasses extend through MarkInitialized and UpdateTaskbar. Updates are
 * posted only after initialisation. When creation or HrInit fails, every interface pointer is left
 * empty.
 */
#include "dialogs/uTaskBarList.h"

namespace qrx {

namespace {
constexpr const wchar_t* kWindowClass = L"QRXTaskBarListComponent";
// {56FDF344-FD6D-11D0-958A-006097C9A090}
constexpr CLSID kClsidTaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
}  // namespace

TTaskBarListComponent::TTaskBarListComponent() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TTaskBarListComponent::WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);  // a second registration fails harmlessly
  FHandle = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  // Until this pointer is stored, messages sent during window creation find no object and go to
  // DefWindowProcW.
  if (FHandle) SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (SUCCEEDED(CoCreateInstance(kClsidTaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                 FTaskbarList.put_void())) &&
      FTaskbarList && SUCCEEDED(FTaskbarList->HrInit())) {
    FTaskbarList->QueryInterface(IID_ITaskbarList2, FTaskbarList2.put_void());
    FTaskbarList->QueryInterface(IID_ITaskbarList3, FTaskbarList3.put_void());
    FTaskbarList->QueryInterface(IID_ITaskbarList4, FTaskbarList4.put_void());
  } else {
    FTaskbarList.reset();
  }
  // RegisterWindowMessageW gives 0 on failure, which is why each test in HandleComponentMessage
  // also requires a non-zero message.
  FMsgAutoInitialize = RegisterWindowMessageW(L"QRX.TaskBarList.AutoInitialize");
  FMsgInitialize = RegisterWindowMessageW(L"QRX.TaskBarList.Initialize");
  FMsgUpdate = RegisterWindowMessageW(L"QRX.TaskBarList.Update");
  // The auto-initialise request only takes effect if FAutoInit is set when the loop dispatches it,
  // so SetAutoInitialize called right after construction still counts.
  if (FHandle) PostMessageW(FHandle, FMsgAutoInitialize, 0, 0);
}

TTaskBarListComponent::~TTaskBarListComponent() {
  if (FHandle) {
    // The pointer is cleared first, so messages sent while the window is destroyed no longer reach
    // this object.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
}

LRESULT CALLBACK TTaskBarListComponent::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* me = reinterpret_cast<TTaskBarListComponent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (me) return me->HandleComponentMessage(msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TTaskBarListComponent::HandleComponentMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == FMsgAutoInitialize && msg != 0) {
    if (FAutoInit) MarkInitialized();
    return 0;
  }
  if (msg == FMsgInitialize && msg != 0) {
    if (!FInitialized) MarkInitialized();
    return 0;
  }
  if (msg == FMsgUpdate && msg != 0) {
    if (FInitialized) UpdateTaskbar();
    return 0;
  }
  // Any other message gets default processing.
  return DefWindowProcW(FHandle, msg, wp, lp);
}

void TTaskBarListComponent::Initialize() {
  if (FHandle) PostMessageW(FHandle, FMsgInitialize, 0, 0);
}

void TTaskBarListComponent::PostUpdateMessage() {
  if (FHandle && FInitialized) PostMessageW(FHandle, FMsgUpdate, 0, 0);
}

HWND TTaskBarListComponent::EntryWindow(HWND fallback) const {
  if (FTaskBarEntryHandle) return FTaskBarEntryHandle;
  return fallback;
}

}  // namespace qrx
