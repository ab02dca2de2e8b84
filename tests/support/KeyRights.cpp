/*
 * Replaces a key's access list with one entry that grants everyone only the given rights. The key
 * is opened for WRITE_DAC alone, a world SID is built, and an ACL holding one allow entry becomes
 * the key's DACL.
 */
#include "KeyRights.h"

#include "Handle.h"

#include <memory>
#include <type_traits>
#include <vector>

LONG AllowOnly(HKEY root, const std::string& path, REGSAM allowed)
{
    UniqueKey key;
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, key.Receive());
    if (result != ERROR_SUCCESS)
        return result;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return LONG(GetLastError());
    std::unique_ptr<std::remove_pointer_t<PSID>, decltype(&FreeSid)> owned(everyone, FreeSid);
    // 256 bytes holds the ACL header and one allow entry for a SID of one part.
    std::vector<char> aclBuffer(256);
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    bool built = InitializeAcl(acl, DWORD(aclBuffer.size()), ACL_REVISION) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, allowed, everyone) &&
                 InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    // The chain stops at its first failing call, whose code GetLastError returns; owned frees the
    // SID on every path.
    return built ? RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, &descriptor)
                 : LONG(GetLastError());
}
