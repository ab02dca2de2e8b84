// regacl lock|delete-only|unlock KEY...: sets who may do what on registry keys, so
// the end-to-end tests can make the registry refuse the program inside a subtree.
// KEY is HKCR\..., HKCU\... or HKU\.... lock lets everyone only read and change the
// key's rights; delete-only lets them delete it too, but not list or read it;
// unlock lets everyone do everything. Keys that do not exist are passed over.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

LONG SetRights(HKEY root, const std::string& path, REGSAM allowed)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key);
    if (result != ERROR_SUCCESS)
        return result;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    std::vector<char> aclBuffer(256);
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        RegCloseKey(key);
        return LONG(GetLastError());
    }
    bool built = InitializeAcl(acl, DWORD(aclBuffer.size()), ACL_REVISION) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, allowed, everyone) &&
                 InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    result = built ? RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor)
                   : LONG(GetLastError());
    FreeSid(everyone);
    RegCloseKey(key);
    return result;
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
        LONG result = SetRights(root, path, allowed);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            std::fprintf(stderr, "regacl: %s: error %ld\n", argv[i], result);
            status = 1;
        }
    }
    return status;
}
