#pragma once

#include <windows.h>

// The registry functions the program calls, gathered in one table so that this is
// the single place where it reaches the registry. Tests can swap an entry to
// count calls or to make the registry refuse one.
struct RegApi {
    decltype(&RegOpenKeyExA) OpenKeyEx = RegOpenKeyExA;
    decltype(&RegQueryValueExA) QueryValueEx = RegQueryValueExA;
    decltype(&RegQueryInfoKeyA) QueryInfoKey = RegQueryInfoKeyA;
    decltype(&RegEnumKeyExA) EnumKeyEx = RegEnumKeyExA;
    decltype(&RegDeleteKeyA) DeleteKey = RegDeleteKeyA;
    decltype(&RegCloseKey) CloseKey = RegCloseKey;
};

extern RegApi Reg;
