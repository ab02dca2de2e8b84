// regsnap FILE ROOT PATH [FILE ROOT PATH]...: saves each key, ROOT (HKLM or HKU)
// and PATH below it (UTF-16LE in hex, "-" for the root itself), with its whole
// subtree to FILE in Wine's registry text format, which the end-to-end tests
// compare before and after a run. The key is opened as itself when it is a link,
// and as the registry stores it (no 32-bit redirection). A key that does not exist
// leaves no FILE. The server writes the files itself.
#include "Handle.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text that hex, four hex digits a UTF-16LE character, stands for; false when
// it is not such a text.
bool FromHex(const char* hex, std::wstring& text)
{
    text.clear();
    if (std::strcmp(hex, "-") == 0)
        return true;
    std::size_t length = std::strlen(hex);
    if (length % 4 != 0)
        return false;
    for (std::size_t i = 0; i < length; i += 4) {
        unsigned low = 0;
        unsigned high = 0;
        if (std::sscanf(hex + i, "%2x%2x", &low, &high) != 2)
            return false;
        text += static_cast<wchar_t>(low | high << 8);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: regsnap FILE ROOT PATH [FILE ROOT PATH]...\n");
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
    for (int i = 1; i + 2 < argc; i += 3) {
        const char* file = argv[i];
        HKEY root = std::strcmp(argv[i + 1], "HKLM") == 0  ? HKEY_LOCAL_MACHINE
                    : std::strcmp(argv[i + 1], "HKU") == 0 ? HKEY_USERS
                                                           : nullptr;
        std::wstring path;
        if (root == nullptr || !FromHex(argv[i + 2], path)) {
            std::fprintf(stderr, "regsnap: not a root and a path in hex: %s %s\n", argv[i + 1],
                         argv[i + 2]);
            return 2;
        }
        DeleteFileA(file);
        UniqueKey key;
        if (!path.empty()) {
            LONG opened = RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK,
                                        KEY_READ | KEY_WOW64_64KEY, key.Receive());
            if (opened == ERROR_FILE_NOT_FOUND)
                continue;
            if (opened != ERROR_SUCCESS) {
                std::fprintf(stderr, "regsnap: cannot open %s %s: %ld\n", argv[i + 1], argv[i + 2],
                             opened);
                return 1;
            }
        }
        LONG result = RegSaveKeyA(key ? key.Get() : root, file, nullptr);
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "regsnap: cannot save %s: %ld\n", file, result);
            return 1;
        }
    }
    return 0;
}
