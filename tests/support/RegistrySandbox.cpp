/*
 * Redirects HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_USERS for this process onto three
 * scratch keys under the real HKEY_CURRENT_USER, named by the process id, and removes them when
 * the sandbox goes away. The helpers that follow create keys, values, registry links and
 * restricted keys through the redirected roots. ImageOfRoots reads every key and value under the
 * roots into a map, so a test can compare the registry before and after a run. The constructor
 * finishes every scratch key before it moves any root, and the destructor restores the roots
 * before it deletes the keys.
 */
#include "RegistrySandbox.h"

#include "Handle.h"
#include "KeyRights.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <cstring>
#include <utility>
#include <vector>

// Declared by hand; only KernelName uses it, to read a key's kernel name.
extern "C" NTSTATUS NTAPI NtQueryKey(HANDLE key, int informationClass, void* information,
                                     ULONG length, ULONG* resultLength);

namespace {

const HKEY Roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS};

void RestoreRoots()
{
    // A null key returns each root to its default mapping.
    for (HKEY root : Roots)
        RegOverridePredefKey(root, nullptr);
}

// Deletes the scratch keys, links inside them as links: the system's own tree
// deletion would reach through a link that a test left behind and stop there.
void DeleteScratch(const std::string& base)
{
    TRegistry registry;
    registry.DeleteKey(base);
}

} // namespace

std::string RegistrySandbox::DefaultBase()
{
    // The process id keeps the scratch keys of test processes that run at the same time apart.
    return "Software\\CleanerTests\\" + std::to_string(GetCurrentProcessId());
}

RegistrySandbox::RegistrySandbox(std::string base) : base_(std::move(base))
{
    // Every scratch key is made before any root moves: the keys live under the
    // real HKEY_CURRENT_USER, which is one of the roots.
    DeleteScratch(base_);
    // Handles to the three scratch keys, held open until the roots point at them.
    UniqueKey scratch[3];
    std::string failure;
    // Both loops stop at the first failure, and failure carries it to the shared cleanup below.
    for (int i = 0; i < 3 && failure.empty(); ++i) {
        std::string path = base_ + "\\root" + std::to_string(i);
        LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, scratch[i].Receive(), nullptr);
        if (result != ERROR_SUCCESS)
            failure = "cannot create " + path + ": error " + std::to_string(result);
    }
    for (int i = 0; i < 3 && failure.empty(); ++i) {
        // Root i is mapped onto scratch key i, in the order of Roots.
        LONG result = RegOverridePredefKey(Roots[i], scratch[i].Get());
        if (result != ERROR_SUCCESS)
            failure =
                "cannot override root " + std::to_string(i) + ": error " + std::to_string(result);
    }
    // No destructor runs for a constructor that throws, so every root is put back and the scratch
    // keys are deleted here before throwing.
    if (!failure.empty()) {
        RestoreRoots();
        DeleteScratch(base_);
        throw SandboxError("registry sandbox: " + failure);
    }
}

RegistrySandbox::~RegistrySandbox()
{
    // Roots go back before the keys are deleted, the reverse of the constructor's order.
    RestoreRoots();
    DeleteScratch(base_);
}

namespace {

// Paths go through the wide calls: the 8-bit ones take no path over 260 characters
// under Wine.
std::wstring Wide(const std::string& text)
{
    // n ANSI bytes never need more than n wide characters, so the buffer is large enough. It is
    // trimmed to the count converted; a failed conversion returns 0 and leaves an empty string.
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

} // namespace

void CreateKey(HKEY root, const std::string& path)
{
    UniqueKey key;
    // Creates any missing parent keys too, and succeeds on a key that already exists.
    LONG result = RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.Receive(), nullptr);
    // ASSERT only returns from this helper: the calling test goes on after the failure is
    // recorded.
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating " << path;
}

void SetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
              const std::string& data)
{
    UniqueKey key;
    LONG result = RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.Receive(), nullptr);
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating " << path;
    result =
        RegSetValueExA(key.Get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    ASSERT_EQ(result, ERROR_SUCCESS) << "setting " << path << " " << name;
}

void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& value)
{
    // The terminating NUL is stored as part of the data, as REG_SZ expects: "ab" is stored as 3
    // bytes.
    SetValue(root, path, name, REG_SZ, std::string(value.c_str(), value.size() + 1));
}

bool KeyExists(HKEY root, const std::string& path)
{
    UniqueKey key;
    // Only opening is tried, so a key that exists but refuses KEY_READ counts as missing.
    return RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

bool AtOrUnder(const std::string& key, const std::string& top)
{
    // The backslash keeps a sibling with a longer name out: "Suite2" is not under "Suite".
    return key == top || key.rfind(top + "\\", 0) == 0;
}

namespace {

// The kernel's name of a key, such as \\Registry\\User\\...: what a link holds.
std::wstring KernelName(HKEY root, const std::string& path)
{
    const int KeyNameInformation = 3;
    UniqueKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no link target " << path;
        return std::wstring();
    }
    // 4096 bytes holds the byte count and a name of up to 2046 wide characters.
    std::vector<char> buffer(4096);
    ULONG length = 0;
    NTSTATUS status = NtQueryKey(key.Get(), KeyNameInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &length);
    if (!NT_SUCCESS(status)) {
        ADD_FAILURE() << "cannot name " << path << ": " << std::hex << status;
        return std::wstring();
    }
    // KEY_NAME_INFORMATION: a byte count, then the name.
    ULONG nameBytes = 0;
    std::memcpy(&nameBytes, buffer.data(), sizeof nameBytes);
    // The count is in bytes, so it is halved to get wide characters.
    std::wstring name(nameBytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + sizeof nameBytes, nameBytes);
    return name;
}

} // namespace

void CreateLink(HKEY root, const std::string& path, HKEY targetRoot, const std::string& targetPath)
{
    // A link stores its target's kernel name, so the target must already exist.
    std::wstring target = KernelName(targetRoot, targetPath);
    ASSERT_FALSE(target.empty());
    UniqueKey key;
    // Created as a volatile link: it lasts until the system restarts, and it takes its target from
    // SymbolicLinkValue.
    LONG result = RegCreateKeyExA(root, path.c_str(), 0, nullptr,
                                  REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                                  nullptr, key.Receive(), nullptr);
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating link " << path;
    // The link's target, without a terminating NUL.
    result = RegSetValueExW(key.Get(), L"SymbolicLinkValue", 0, REG_LINK,
                            reinterpret_cast<const BYTE*>(target.data()),
                            static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    ASSERT_EQ(result, ERROR_SUCCESS) << "setting link " << path;
}

void RestrictKey(HKEY root, const std::string& path, REGSAM allowed)
{
    ASSERT_EQ(AllowOnly(root, path, allowed), ERROR_SUCCESS) << "restricting " << path;
}

namespace {

// UTF-8, so that any name reads in a test's messages.
std::string Utf8(const std::wstring& text)
{
    // The first call measures the result, and the second converts into a buffer of that size.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

// Records key's values under path, then each subkey's, depth first. A link's own values are
// recorded, but its subkeys are not followed, so the walk never runs into the link's target or
// around a cycle.
void AddImage(HKEY key, const std::string& path, RegistryImage& image)
{
    // Values as name=type:hex data, in the order the registry lists them.
    std::string values;
    bool link = false;
    DWORD maxData = 0;
    // maxData is the size of the largest value, so data holds any value; the extra byte keeps the
    // buffer from being empty when no value has data.
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &maxData, nullptr, nullptr);
    // 16384 wide characters is room for the longest key or value name the registry allows.
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(std::size_t(maxData) + 1);
    // Enumeration ends at the first error, which is normally the index running past the last
    // value.
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                          &size) != ERROR_SUCCESS)
            break;
        std::wstring valueName(name.data(), nameLength);
        // A key that holds SymbolicLinkValue, in any letter case, is treated as a link.
        link = link || _wcsicmp(valueName.c_str(), L"SymbolicLinkValue") == 0;
        values += Utf8(valueName) + "=" + std::to_string(type) + ":";
        static const char digits[] = "0123456789abcdef";
        // Each data byte becomes two lower-case hex digits: a value v of type 1 with bytes 61 00
        // is recorded as "v=1:6100;".
        for (DWORD i = 0; i < size; ++i)
            values += {digits[data[i] >> 4], digits[data[i] & 15]};
        values += ";";
    }
    image[path] = values;
    if (link)
        return;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring subName(name.data(), nameLength);
        const std::string subPath = path + "\\" + Utf8(subName);
        UniqueKey sub;
        // REG_OPTION_OPEN_LINK opens a link as itself rather than its target, with read rights
        // only.
        if (RegOpenKeyExW(key, subName.c_str(), REG_OPTION_OPEN_LINK,
                          STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                          sub.Receive()) != ERROR_SUCCESS) {
            // A subkey that cannot be opened is still listed, so a change in its rights shows in
            // the image.
            image[subPath] = "(unreadable)";
            continue;
        }
        AddImage(sub.Get(), subPath, image);
    }
}

} // namespace

RegistryImage ImageOfRoots()
{
    RegistryImage image;
    const struct {
        HKEY root;
        const char* name;
    } roots[] = {{HKEY_CLASSES_ROOT, "HKCR"}, {HKEY_CURRENT_USER, "HKCU"}, {HKEY_USERS, "HKU"}};
    for (const auto& root : roots)
        AddImage(root.root, root.name, image);
    return image;
}
