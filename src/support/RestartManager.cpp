/*
 * Names the processes that hold a file open by asking Restart Manager through entry points bound
 * at run time, and turns them into text. Api binds the four functions once from
 * RestartManagerLibrary. ProgramsUsingFile then starts a session, registers the one path, reads
 * the process list and ends the session. FileUsersText joins the result.
 */
#include "support/RestartManager.h"

#include <restartmanager.h>

#include <type_traits>

#include "support/Strings.h"

namespace qrx {

namespace {

using TRmStartSession = DWORD WINAPI(DWORD*, DWORD, WCHAR*);
using TRmRegisterResources = DWORD WINAPI(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using TRmGetList = DWORD WINAPI(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using TRmEndSession = DWORD WINAPI(DWORD);

struct TRestartManager {
  TRmStartSession* Start = nullptr;
  TRmRegisterResources* Register = nullptr;
  TRmGetList* GetList = nullptr;
  TRmEndSession* End = nullptr;
  // False when the library or any one entry point is missing; no session is then started.
  bool Ready() const { return Start && Register && GetList && End; }
};

const TRestartManager& Api() {
  // Loaded once; kept for the life of the process.
  static const TRestartManager api = [] {
    TRestartManager a;
    HMODULE lib = RestartManagerLibrary();
    if (!lib) return a;
    // Casts GetProcAddress's result to the slot's own pointer type, so each slot keeps the
    // signature declared above.
    auto bind = [lib](auto*& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(lib, name)));
    };
    bind(a.Start, "RmStartSession");
    bind(a.Register, "RmRegisterResources");
    bind(a.GetList, "RmGetList");
    bind(a.End, "RmEndSession");
    return a;
  }();
  return api;
}

}  // namespace

std::vector<TFileUser> ProgramsUsingFile(const std::wstring& path, bool* available) {
  if (available) *available = false;
  std::vector<TFileUser> users;
  const TRestartManager& rm = Api();
  if (!rm.Ready()) return users;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.Start(&session, 0, key) != ERROR_SUCCESS) return users;
  // Ends the session on every return after RmStartSession succeeded, the early ones included.
  struct TEnd {
    const TRestartManager& rm;
    DWORD session;
    ~TEnd() { rm.End(session); }
  } end{rm, session};
  LPCWSTR files[] = {path.c_str()};
  if (rm.Register(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return users;
  std::vector<RM_PROCESS_INFO> list;
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  // Passes no buffer, so it only learns the count in `needed`; with no users it succeeds at once,
  // leaving `count` at 0.
  DWORD rc = rm.GetList(session, &needed, &count, nullptr, &reasons);
  // The list can grow between the two calls: asked again while it does.
  for (int tries = 0; rc == ERROR_MORE_DATA && tries < 5; ++tries) {
    list.resize(needed);
    count = needed;
    rc = rm.GetList(session, &needed, &count, list.data(), &reasons);
  }
  if (rc != ERROR_SUCCESS) return users;
  if (available) *available = true;
  // Also bounded by list.size(), which is 0 when the first call already succeeded.
  for (UINT i = 0; i < count && i < list.size(); ++i)
    users.push_back({list[i].Process.dwProcessId, list[i].strAppName});
  return users;
}

std::wstring FileUsersText(const std::vector<TFileUser>& users) {
  std::wstring text;
  for (const auto& u : users) {
    if (!text.empty()) text += L", ";
    text += u.Name + L" (processo " + IntToStr(static_cast<long long>(u.ProcessId)) + L")";
  }
  return text;
}

}  // namespace qrx
