#pragma once

#include "RegApi.h"

#include <windows.h>

// The one way the program and its tests own a system handle: a UniqueHandle holds
// at most one handle and closes it when it goes, on every path out of its scope.
// Traits says what an empty handle looks like and how one is closed:
//   using Handle = ...;  static Handle Empty();  static bool Close(Handle);
// (ClosedBy below makes the usual ones).
template <class Traits> class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::Empty(); }

    // Where a system call that opens something leaves its handle; the handle held
    // until then is closed first.
    Handle* Receive()
    {
        Close();
        return &handle_;
    }

    // Gives the handle up without closing it.
    Handle Release()
    {
        Handle handle = handle_;
        handle_ = Traits::Empty();
        return handle;
    }

    // Closes the handle held, if any: false when the system refused to close it.
    bool Close() { return !*this || Traits::Close(Release()); }

  private:
    Handle handle_ = Traits::Empty();
};

// A registry key, closed through the registry table (RegApi.h).
struct KeyTraits {
    using Handle = HKEY;
    static HKEY Empty() { return nullptr; }
    static bool Close(HKEY key) { return Reg.CloseKey(key) == ERROR_SUCCESS; }
};
using UniqueKey = UniqueHandle<KeyTraits>;

// A handle that is null when there is none and is closed by the system function
// CloseFunction, which answers whether it closed it.
template <class H, BOOL(WINAPI* CloseFunction)(H)> struct ClosedBy {
    using Handle = H;
    static H Empty() { return nullptr; }
    static bool Close(H handle) { return CloseFunction(handle) != FALSE; }
};

// The same for a handle that is INVALID_HANDLE_VALUE when there is none.
template <BOOL(WINAPI* CloseFunction)(HANDLE)>
struct InvalidWhenEmpty : ClosedBy<HANDLE, CloseFunction> {
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
};

// A file, as CreateFile gives it.
using UniqueFile = UniqueHandle<InvalidWhenEmpty<CloseHandle>>;
// Any other kernel object (a process, a token).
using UniqueObject = UniqueHandle<ClosedBy<HANDLE, CloseHandle>>;
// A library loaded by the program itself.
using UniqueModule = UniqueHandle<ClosedBy<HMODULE, FreeLibrary>>;
// An event log source, as RegisterEventSource gives it.
using UniqueEventSource = UniqueHandle<ClosedBy<HANDLE, DeregisterEventSource>>;
