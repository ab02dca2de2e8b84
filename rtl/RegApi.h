#pragma once

#include <windows.h>

#include <winternl.h>

// Deletes the key that handle refers to; a link opened as a link is deleted itself,
// never its target. From ntdll, where it exists on every NT system.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

// What the registry knows of the key that handle refers to, by information class;
// class 0 (KeyBasicInformation) gives its name as the registry stores it. From
// ntdll, where it exists on every NT system.
extern "C" NTSTATUS NTAPI NtQueryKey(HANDLE key, int informationClass, PVOID information,
                                     ULONG length, PULONG resultLength);

// The registry functions the program calls, gathered in one table so that this is
// the single place where it reaches the registry. Tests can swap an entry to
// count calls or to make the registry refuse one.
//
// The program's paths are 8-bit strings; they reach the registry converted as the
// system's own 8-bit calls would convert them, and the registry's names and values
// come back in its own characters.
struct RegApi {
    decltype(&RegOpenKeyExW) OpenKeyExW = ::RegOpenKeyExW;
    decltype(&RegQueryValueExW) QueryValueExW = ::RegQueryValueExW;
    decltype(&RegQueryInfoKeyW) QueryInfoKeyW = ::RegQueryInfoKeyW;
    decltype(&RegEnumKeyExW) EnumKeyExW = ::RegEnumKeyExW;
    decltype(&RegEnumValueW) EnumValueW = ::RegEnumValueW;
    decltype(&NtQueryKey) QueryKey = ::NtQueryKey;
    decltype(&NtDeleteKey) DeleteOpenKey = ::NtDeleteKey;
    decltype(&RegCloseKey) CloseKey = ::RegCloseKey;
};

extern RegApi Reg;

// The table as it is when this is made, put back when this goes: how a test or the
// benchmark stands in for some of the registry's functions for a while.
class RegApiStaging {
  public:
    RegApiStaging() = default;
    RegApiStaging(const RegApiStaging&) = delete;
    RegApiStaging& operator=(const RegApiStaging&) = delete;
    ~RegApiStaging() { Reg = saved_; }

  private:
    RegApi saved_ = Reg;
};
