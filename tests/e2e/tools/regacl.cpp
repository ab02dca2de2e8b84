// regacl lock|delete-only|unlock KEY...: sets who may do what on registry keys, so
// the end-to-end tests can make the registry refuse the program inside a subtree.
// KEY is HKCR\..., HKCU\... or HKU\.... lock lets everyone only read and change the
// key's rights; delete-only lets them delete it too, but not list or read it;
// unlock lets everyone do everything. Keys that do not exist are passed over.
#include "KeyRights.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Split(const std::string& path, HKEY& root, std::string& rest)
{
    const struct {
        const char* name;
        HKEY key;
    } roots[] = {{"HKCR", HKEY_CLASSES_ROOT}, {"HKCU", HKEY_CURRENT_USER}, {"HKU", HKEY_USERS}};
    for (const auto& candidate : roots) {
        std::size_t length = std::strlen(candidate.name);
        if (path.compare(0, length, candidate.name) == 0 && path.size() > length &&
            path[length] == '\\') {
            root = candidate.key;
            rest = path.substr(length + 1);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const REGSAM lift = READ_CONTROL | WRITE_DAC;
    REGSAM allowed = 0;
    if (argc >= 2 && std::strcmp(argv[1], "lock") == 0)
        allowed = lift;
    else if (argc >= 2 && std::strcmp(argv[1], "delete-only") == 0)
        allowed = lift | DELETE;
    else if (argc >= 2 && std::strcmp(argv[1], "unlock") == 0)
        allowed = KEY_ALL_ACCESS;
    else {
        std::fprintf(stderr, "usage: regacl lock|delete-only|unlock KEY...\n");
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        HKEY root = nullptr;
        std::string path;
        if (!Split(argv[i], root, path)) {
            std::fprintf(stderr, "regacl: not a key: %s\n", argv[i]);
            return 2;
        }
        LONG result = AllowOnly(root, path, allowed);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            std::fprintf(stderr, "regacl: %s: error %ld\n", argv[i], result);
            status = 1;
        }
    }
    return status;
}
