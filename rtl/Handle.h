#pragma once

#include "RegApi.h"

#include <windows.h>

// The one way the program and its tests own a system handle: a UniqueHandle holds
// at most one handle and closes it when it goes, on every path out of its scope.
// Traits says what an empty handle looks like and how one is closed:
//   using Handle = ...;  static Handle Empty();  static bool Close(Handle);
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

// A file, as CreateFile gives it: INVALID_HANDLE_VALUE when there is none.
struct FileTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};
using UniqueFile = UniqueHandle<FileTraits>;

// Any other kernel object (a process, a token): null when there is none.
struct ObjectTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};
using UniqueObject = UniqueHandle<ObjectTraits>;

// A library loaded by the program itself.
struct ModuleTraits {
    using Handle = HMODULE;
    static HMODULE Empty() { return nullptr; }
    static bool Close(HMODULE module) { return FreeLibrary(module) != FALSE; }
};
using UniqueModule = UniqueHandle<ModuleTraits>;

// An event log source, as RegisterEventSource gives it.
struct EventSourceTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static bool Close(HANDLE source) { return DeregisterEventSource(source) != FALSE; }
};
using UniqueEventSource = UniqueHandle<EventSourceTraits>;
