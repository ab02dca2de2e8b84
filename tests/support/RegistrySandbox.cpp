#include "RegistrySandbox.h"

#include "KeyRights.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <cstring>
#include <vector>

extern "C" NTSTATUS NTAPI NtQueryKey(HANDLE key, int informationClass, void* information,
                                     ULONG length, ULONG* resultLength);

namespace {

const HKEY Roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS};

std::string ScratchPath()
{
    return "Software\\CleanerTests\\" + std::to_string(GetCurrentProcessId());
}

} // namespace

RegistrySandbox::RegistrySandbox()
{
    std::string base = ScratchPath();
    RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
    int index = 0;
    HKEY scratch[3] = {};
    for (HKEY& key : scratch) {
        std::string path = base + "\\root" + std::to_string(index++);
        LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (result != ERROR_SUCCESS)
            ADD_FAILURE() << "cannot create scratch key " << path << ": " << result;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RegOverridePredefKey(Roots[i], scratch[i]), ERROR_SUCCESS);
        RegCloseKey(scratch[i]);
    }
}

RegistrySandbox::~RegistrySandbox()
{
    for (HKEY root : Roots)
        RegOverridePredefKey(root, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, ScratchPath().c_str());
}

namespace {

// Paths go through the wide calls: the 8-bit ones take no path over 260 characters
// under Wine.
std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

} // namespace

void CreateKey(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr);
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating " << path;
    RegCloseKey(key);
}

void SetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
              const std::string& data)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr);
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating " << path;
    result = RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS) << "setting " << path << " " << name;
}

void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& value)
{
    SetValue(root, path, name, REG_SZ, std::string(value.c_str(), value.size() + 1));
}

bool KeyExists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

namespace {

// The kernel's name of a key, such as \\Registry\\User\\...: what a link holds.
std::wstring KernelName(HKEY root, const std::string& path)
{
    const int KeyNameInformation = 3;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no link target " << path;
        return std::wstring();
    }
    std::vector<char> buffer(4096);
    ULONG length = 0;
    NTSTATUS status = NtQueryKey(key, KeyNameInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &length);
    RegCloseKey(key);
    if (!NT_SUCCESS(status)) {
        ADD_FAILURE() << "cannot name " << path << ": " << std::hex << status;
        return std::wstring();
    }
    // KEY_NAME_INFORMATION: a byte count, then the name.
    ULONG nameBytes = 0;
    std::memcpy(&nameBytes, buffer.data(), sizeof nameBytes);
    std::wstring name(nameBytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + sizeof nameBytes, nameBytes);
    return name;
}

} // namespace

void CreateLink(HKEY root, const std::string& path, HKEY targetRoot, const std::string& targetPath)
{
    std::wstring target = KernelName(targetRoot, targetPath);
    ASSERT_FALSE(target.empty());
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(root, path.c_str(), 0, nullptr,
                                  REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    ASSERT_EQ(result, ERROR_SUCCESS) << "creating link " << path;
    // The link's target, without a terminating NUL.
    result = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK,
                            reinterpret_cast<const BYTE*>(target.data()),
                            static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS) << "setting link " << path;
}

void RestrictKey(HKEY root, const std::string& path, REGSAM allowed)
{
    ASSERT_EQ(AllowOnly(root, path, allowed), ERROR_SUCCESS) << "restricting " << path;
}
