// regsnap HKLM-FILE HKU-FILE: saves the machine and user hives in Wine's registry
// text format, which the end-to-end tests compare before and after a run. The
// server writes the files itself, so this takes about a second for every key.
#include "Handle.h"

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: regsnap HKLM-FILE HKU-FILE\n");
        return 2;
    }
    UniqueObject token;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Receive()) ||
        !LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "regsnap: cannot enable the backup privilege\n");
        return 1;
    }
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_USERS};
    for (int i = 0; i < 2; ++i) {
        DeleteFileA(argv[i + 1]);
        LONG result = RegSaveKeyA(roots[i], argv[i + 1], nullptr);
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "regsnap: cannot save %s: %ld\n", argv[i + 1], result);
            return 1;
        }
    }
    return 0;
}
