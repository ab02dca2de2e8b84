#pragma once

#include <windows.h>

#include <winternl.h>

// Deletes the key that handle refers to; a link opened as a link is deleted itself,
// never its target. From ntdll, where it exists on every NT system.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

// The registry functions the program calls, gathered in one table so that this is
// the single place where it reaches the registry. Tests can swap an entry to
// count calls or to make the registry refuse one.
//
// Paths that the program forms are 8-bit strings. Below a key being deleted, the
// names come from the registry itself and go back to it in its own characters.
struct RegApi {
    decltype(&RegOpenKeyExA) OpenKeyExA = ::RegOpenKeyExA;
    decltype(&RegQueryValueExA) QueryValueExA = ::RegQueryValueExA;
    decltype(&RegOpenKeyExW) OpenKeyExW = ::RegOpenKeyExW;
    decltype(&RegQueryInfoKeyW) QueryInfoKeyW = ::RegQueryInfoKeyW;
    decltype(&RegEnumKeyExW) EnumKeyExW = ::RegEnumKeyExW;
    decltype(&NtDeleteKey) DeleteOpenKey = ::NtDeleteKey;
    decltype(&RegCloseKey) CloseKey = ::RegCloseKey;
};

extern RegApi Reg;
