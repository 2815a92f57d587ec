// TTaskBarListComponent: owner of the taskbar list object (ITaskbarList and
// its newer interfaces) and of a hidden window through which updates are
// posted, so a burst of changes costs one taskbar call per loop pass.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include "support/Handles.h"

namespace qrx {

class TTaskBarListComponent {
 public:
  TTaskBarListComponent();
  virtual ~TTaskBarListComponent();
  TTaskBarListComponent(const TTaskBarListComponent&) = delete;
  TTaskBarListComponent& operator=(const TTaskBarListComponent&) = delete;

  bool HandleAllocated() const { return FHandle != nullptr; }
  void Initialize();         // posts the initialise message
  void PostUpdateMessage();  // posts an update when initialised

  bool AutoInitialize() const { return FAutoInit; }
  void SetAutoInitialize(bool v) { FAutoInit = v; }
  HWND TaskBarEntryHandle() const { return FTaskBarEntryHandle; }
  void SetTaskBarEntryHandle(HWND h) { FTaskBarEntryHandle = h; }
  bool Initialized() const { return FInitialized; }

 protected:
  virtual LRESULT HandleComponentMessage(UINT msg, WPARAM wp, LPARAM lp);
  virtual void MarkInitialized() { FInitialized = true; }
  virtual void UpdateTaskbar() {}
  // The window whose taskbar button shows the progress.
  HWND EntryWindow(HWND fallback) const;

  HWND FHandle = nullptr;
  UINT FMsgAutoInitialize = 0;
  UINT FMsgInitialize = 0;
  UINT FMsgUpdate = 0;
  bool FAutoInit = false;
  HWND FTaskBarEntryHandle = nullptr;
  bool FInitialized = false;
  ComPtr<ITaskbarList> FTaskbarList;
  ComPtr<ITaskbarList2> FTaskbarList2;
  ComPtr<ITaskbarList3> FTaskbarList3;
  ComPtr<ITaskbarList4> FTaskbarList4;

 private:
  static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
};

}  // namespace qrx
