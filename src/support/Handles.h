// RAII owners for Windows handles: one move-only owner per handle kind, each
// with the right close function. Closing keeps GetLastError() intact so an
// error path can still report the failure that led there.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <winhttp.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <utility>

namespace qrx {

// Owns one handle whose kind is set by Traits: invalid() is the value an empty owner stores,
// is_null() names a second value that also counts as empty, and close() frees it. Copying is
// deleted so exactly one owner closes each handle.
template <typename Traits>
class UniqueHandle {
 public:
  using handle_type = typename Traits::type;

  // An empty owner holds invalid(), so valid() is false and the destructor closes nothing.
  UniqueHandle() noexcept : h_(Traits::invalid()) {}
  // Adopts h as given, without a check: a failure value such as INVALID_HANDLE_VALUE for
  // traits::Handle just makes the owner empty.
  explicit UniqueHandle(handle_type h) noexcept : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // release() leaves the source holding invalid(), so only this owner will close the handle.
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // reset() closes whatever this owner held before it takes the other's handle.
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  handle_type get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return valid(); }
  // Both sentinels count as empty. For traits::Handle that is nullptr and INVALID_HANDLE_VALUE,
  // for traits::FindHandle the same pair the other way round. Traits whose is_null returns false
  // treat only invalid() as empty.
  bool valid() const noexcept { return h_ != Traits::invalid() && !Traits::is_null(h_); }

  // Gives the handle up without closing it; the caller then owns it.
  handle_type release() noexcept {
    handle_type h = h_;
    h_ = Traits::invalid();
    return h;
  }
  void reset(handle_type h = Traits::invalid()) noexcept {
    // The last error is saved around close() because a close function may overwrite it, which
    // would hide the failure an error path is about to report.
    if (valid()) {
      DWORD err = GetLastError();
      Traits::close(h_);
      SetLastError(err);
    }
    h_ = h;
  }
  // For out-parameters: frees the current handle and hands out its slot.
  handle_type* put() noexcept {
    // Frees the held handle first, so a function that writes its result into the slot does not
    // leak the previous handle.
    reset();
    return &h_;
  }

 private:
  handle_type h_;
};

namespace traits {
// CreateFile reports failure as INVALID_HANDLE_VALUE, while CreateEvent or OpenProcess report
// nullptr; either result leaves this owner empty.
struct Handle {  // CreateFile, processes, threads, events: both NULL and INVALID_HANDLE_VALUE are empty
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type h) noexcept { return h == INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
// FindFirstFile fails with INVALID_HANDLE_VALUE, so that is the empty value here and FindClose is
// never called on it.
struct FindHandle {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool is_null(type h) noexcept { return h == nullptr; }
  static void close(type h) noexcept { ::FindClose(h); }
};
struct Key {
  using type = HKEY;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  // A handle inside the range, such as HKEY_LOCAL_MACHINE, stays open; a subkey opened with
  // RegOpenKeyEx falls outside it and is closed.
  static void close(type h) noexcept {
    // predefined roots are never closed
    if (reinterpret_cast<ULONG_PTR>(h) < 0x80000000UL ||
        reinterpret_cast<ULONG_PTR>(h) > 0x80000070UL)
      ::RegCloseKey(h);
  }
};
struct ScHandle {
  using type = SC_HANDLE;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CloseServiceHandle(h); }
};
struct Internet {
  using type = HINTERNET;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::WinHttpCloseHandle(h); }
};
struct Module {
  using type = HMODULE;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::FreeLibrary(h); }
};
// These CryptoAPI and CNG handles are integers, with 0 as the empty value.
struct CryptProv {
  using type = HCRYPTPROV;
  static type invalid() noexcept { return 0; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CryptReleaseContext(h, 0); }
};
struct CryptHash {
  using type = HCRYPTHASH;
  static type invalid() noexcept { return 0; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CryptDestroyHash(h); }
};
struct CryptKey {
  using type = HCRYPTKEY;
  static type invalid() noexcept { return 0; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CryptDestroyKey(h); }
};
struct NCryptHandle {
  using type = NCRYPT_HANDLE;
  static type invalid() noexcept { return 0; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::NCryptFreeObject(h); }
};
struct CertStore {
  using type = HCERTSTORE;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CertCloseStore(h, 0); }
};
struct CertContext {
  using type = PCCERT_CONTEXT;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CertFreeCertificateContext(h); }
};
struct LocalMem {
  using type = HLOCAL;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::LocalFree(h); }
};
struct CoTaskMem {
  using type = void*;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::CoTaskMemFree(h); }
};
struct GdiObject {
  using type = HGDIOBJ;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::DeleteObject(h); }
};
struct Icon {
  using type = HICON;
  static type invalid() noexcept { return nullptr; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { ::DestroyIcon(h); }
};
}  // namespace traits

using unique_handle = UniqueHandle<traits::Handle>;
using unique_find = UniqueHandle<traits::FindHandle>;
using unique_hkey = UniqueHandle<traits::Key>;
using unique_schandle = UniqueHandle<traits::ScHandle>;
using unique_hinternet = UniqueHandle<traits::Internet>;
using unique_hmodule = UniqueHandle<traits::Module>;
using unique_hcryptprov = UniqueHandle<traits::CryptProv>;
using unique_hcrypthash = UniqueHandle<traits::CryptHash>;
using unique_hcryptkey = UniqueHandle<traits::CryptKey>;
using unique_ncrypt = UniqueHandle<traits::NCryptHandle>;
using unique_certstore = UniqueHandle<traits::CertStore>;
using unique_certcontext = UniqueHandle<traits::CertContext>;
using unique_local = UniqueHandle<traits::LocalMem>;
using unique_cotaskmem = UniqueHandle<traits::CoTaskMem>;
using unique_gdiobj = UniqueHandle<traits::GdiObject>;
using unique_hicon = UniqueHandle<traits::Icon>;

// Owner of a COM interface pointer.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Adopts a reference the caller already holds; no AddRef is done, so the destructor's Release
  // balances it.
  explicit ComPtr(T* p) noexcept : p_(p) {}
  // Each copy adds its own reference, so every owner releases exactly once.
  ComPtr(const ComPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // The parameter is built by copy or move and takes the old pointer on swap, releasing it when it
  // goes out of scope; self-assignment also comes out right.
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() noexcept {
    if (p_) {
      DWORD err = GetLastError();
      // p_ is cleared before Release, because Release may destroy the object, and this owner must
      // not keep pointing at it.
      std::exchange(p_, nullptr)->Release();
      SetLastError(err);
    }
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  template <typename U>
  HRESULT As(ComPtr<U>& out) const noexcept {
    // out is emptied through put_void before the query; QueryInterface sets it to null when it
    // fails. An empty owner gives E_POINTER without any call.
    return p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
  }

 private:
  T* p_ = nullptr;
};

// CoInitializeEx / CoUninitialize pair for a scope.
class ComScope {
 public:
  // SUCCEEDED also counts S_FALSE (COM already initialised on this thread), which still needs its
  // own CoUninitialize. A failure such as RPC_E_CHANGED_MODE leaves ok_ false, so nothing is
  // undone.
  explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) noexcept
      : ok_(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

}  // namespace qrx
