#include "Registry.h"

#include "Exceptions.h"
#include "Handle.h"
#include "RegApi.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

RegApi Reg;

namespace {

// The longest path the system can take: its wide form counts 16-bit bytes.
const std::size_t MaxPathLength = 32767;

// Read rights only: standard read, query values, list subkeys.
const REGSAM ExistsAccess = KEY_READ;

// Text of the program's code page in the registry's characters, converted as the
// system's 8-bit calls convert it.
std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// The registry's text in the program's code page. False when the code page cannot
// spell it exactly: the system's 8-bit calls would give a look-alike, such as o
// for a long o, and that names another key.
bool Narrow(const std::wstring& text, std::string& narrow)
{
    narrow.clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    narrow.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return Widen(narrow) == text;
}

// Opens subkey name of base into key; on failure key holds nothing, whatever the
// system left in it.
bool Open(HKEY base, const wchar_t* name, DWORD options, REGSAM access, UniqueKey& key)
{
    if (Reg.OpenKeyExW(base, name, options, access, key.Receive()) == ERROR_SUCCESS)
        return true;
    key.Release();
    return false;
}

// Opens subkey name of base as it is: a link is opened as the link itself, never
// followed to its target.
bool OpenAsIs(HKEY base, const wchar_t* name, REGSAM access, UniqueKey& key)
{
    return Open(base, name, REG_OPTION_OPEN_LINK, access, key);
}

// Deletes the open key itself; the registry refuses while it has subkeys.
bool DeleteOpen(const UniqueKey& key)
{
    return NT_SUCCESS(Reg.DeleteOpenKey(key.Get()));
}

// Deletes subkey name of base with everything beneath it, deepest first.
//
// Every key is opened as it is and deleted through that handle, so a link inside
// the tree, or the key itself being one, is removed as a link: its target stays.
// Most keys of a tree are leaves, so a key itself is tried first and its subkeys
// are listed only when that is refused.
bool DeleteTree(HKEY base, const wchar_t* name, REGSAM access)
{
    UniqueKey key;
    if (!OpenAsIs(base, name, access, key)) {
        // A key that cannot be opened for listing can still go if it is a leaf and
        // the registry lets it be deleted.
        UniqueKey leaf;
        return OpenAsIs(base, name, DELETE, leaf) && DeleteOpen(leaf);
    }
    if (DeleteOpen(key))
        return true;
    DWORD subKeys = 0;
    DWORD maxNameLength = 0;
    if (Reg.QueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, &maxNameLength, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subKeys == 0)
        return false;
    std::vector<wchar_t> subKey(std::size_t(maxNameLength) + 1);
    for (DWORD index = subKeys; index-- > 0;) {
        DWORD length = static_cast<DWORD>(subKey.size());
        // A name holding a NUL would reach another key: pass it over.
        if (Reg.EnumKeyExW(key.Get(), index, subKey.data(), &length, nullptr, nullptr, nullptr,
                           nullptr) == ERROR_SUCCESS &&
            std::wcslen(subKey.data()) == length)
            DeleteTree(key.Get(), subKey.data(), access);
    }
    return DeleteOpen(key);
}

} // namespace

void TRegistry::SetRootKey(HKEY root)
{
    if (root == rootKey_)
        return;
    CloseKey();
    rootKey_ = root;
}

HKEY TRegistry::BaseFor(const std::string& key, std::string& relative) const
{
    // The system takes a name up to its first NUL, and counts a path's length in
    // 16 bits (one system cuts a longer path to its start, another keeps the
    // length modulo 65536); a path holding a NUL, or longer than the longest the
    // system can take, would reach a different key: it names none.
    if (key.size() > MaxPathLength || key.find('\0') != std::string::npos)
        return nullptr;
    if (!key.empty() && key[0] == '\\') {
        relative = key.substr(1);
        return rootKey_;
    }
    relative = key;
    return currentKey_ ? currentKey_.Get() : rootKey_;
}

bool TRegistry::KeyExists(const std::string& key) const
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    UniqueKey opened;
    return base != nullptr && Open(base, Widen(relative).c_str(), 0, ExistsAccess, opened);
}

bool TRegistry::OpenKey(const std::string& key)
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    UniqueKey opened;
    if (base == nullptr || !Open(base, Widen(relative).c_str(), 0, access_, opened))
        return false;
    std::string path = relative;
    if (base == currentKey_.Get() && !currentPath_.empty())
        path = currentPath_ + "\\" + relative;
    currentKey_ = std::move(opened);
    currentPath_ = path;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) const
{
    const std::wstring wideName = Widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (!currentKey_ || name.find('\0') != std::string::npos ||
        Reg.QueryValueExW(currentKey_.Get(), wideName.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return std::string();
    std::vector<BYTE> data(size);
    if (Reg.QueryValueExW(currentKey_.Get(), wideName.c_str(), nullptr, &type, data.data(),
                          &size) != ERROR_SUCCESS)
        Raise(ERegistryException("Failed to get data for '" + name + "'"));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        Raise(ERegistryException("Invalid data type for '" + name + "'"));
    std::wstring text(std::min<std::size_t>(size, data.size()) / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    text.resize(std::min(text.size(), text.find(L'\0')));
    // Text the code page cannot spell exactly names no key the program could
    // reach: it reads as empty.
    std::string narrow;
    return Narrow(text, narrow) ? narrow : std::string();
}

void TRegistry::CloseKey()
{
    currentKey_.Close();
    currentPath_.clear();
}

bool TRegistry::DeleteKey(const std::string& key)
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    // An empty path would name the base itself, the root or the open key: never
    // delete a whole root's contents.
    if (base == nullptr || relative.empty())
        return false;
    return DeleteTree(base, Widen(relative).c_str(), access_);
}
