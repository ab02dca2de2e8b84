#include "KeyRights.h"

#include <vector>

LONG AllowOnly(HKEY root, const std::string& path, REGSAM allowed)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key);
    if (result != ERROR_SUCCESS)
        return result;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        RegCloseKey(key);
        return LONG(GetLastError());
    }
    std::vector<char> aclBuffer(256);
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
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
