#pragma once

#include <windows.h>

#include <winternl.h>

// Deletes the key that handle refers to; a link opened as a link is deleted itself,
// never its target. From ntdll, where it exists on every NT system.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

// The registry functions the program calls, gathered in one table so that this is
// the single place where it reaches the registry. Tests can swap an entry to
// count calls or to make the registry refuse one.
struct RegApi {
    decltype(&RegOpenKeyExA) OpenKeyEx = RegOpenKeyExA;
    decltype(&RegQueryValueExA) QueryValueEx = RegQueryValueExA;
    decltype(&RegQueryInfoKeyA) QueryInfoKey = RegQueryInfoKeyA;
    decltype(&RegEnumKeyExA) EnumKeyEx = RegEnumKeyExA;
    decltype(&NtDeleteKey) DeleteOpenKey = NtDeleteKey;
    decltype(&RegCloseKey) CloseKey = RegCloseKey;
};

extern RegApi Reg;
