#include "Registry.h"

#include "Exceptions.h"
#include "RegApi.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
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

// A key handle that closes itself.
class OpenedKey {
  public:
    OpenedKey() = default;
    ~OpenedKey()
    {
        if (key_ != nullptr)
            Reg.CloseKey(key_);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;

    // Opens subkey name of base as it is: a link is opened as the link itself,
    // never followed to its target.
    bool Open(HKEY base, const wchar_t* name, REGSAM access)
    {
        return Reg.OpenKeyExW(base, name, REG_OPTION_OPEN_LINK, access, &key_) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key_; }
    // Deletes the key itself; the registry refuses while it has subkeys.
    bool Delete() const { return NT_SUCCESS(Reg.DeleteOpenKey(key_)); }

  private:
    HKEY key_ = nullptr;
};

// Deletes subkey name of base with everything beneath it, deepest first.
//
// Every key is opened as it is and deleted through that handle, so a link inside
// the tree, or the key itself being one, is removed as a link: its target stays.
// Most keys of a tree are leaves, so a key itself is tried first and its subkeys
// are listed only when that is refused.
bool DeleteTree(HKEY base, const wchar_t* name, REGSAM access)
{
    OpenedKey key;
    if (!key.Open(base, name, access)) {
        // A key that cannot be opened for listing can still go if it is a leaf and
        // the registry lets it be deleted.
        OpenedKey leaf;
        return leaf.Open(base, name, DELETE) && leaf.Delete();
    }
    if (key.Delete())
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
    return key.Delete();
}

} // namespace

TRegistry::~TRegistry()
{
    CloseKey();
}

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
    return currentKey_ != nullptr ? currentKey_ : rootKey_;
}

bool TRegistry::KeyExists(const std::string& key) const
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    HKEY opened = nullptr;
    if (base == nullptr ||
        Reg.OpenKeyExW(base, Widen(relative).c_str(), 0, ExistsAccess, &opened) != ERROR_SUCCESS)
        return false;
    Reg.CloseKey(opened);
    return true;
}

bool TRegistry::OpenKey(const std::string& key)
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    HKEY opened = nullptr;
    if (base == nullptr ||
        Reg.OpenKeyExW(base, Widen(relative).c_str(), 0, access_, &opened) != ERROR_SUCCESS)
        return false;
    std::string path = relative;
    if (base == currentKey_ && !currentPath_.empty())
        path = currentPath_ + "\\" + relative;
    CloseKey();
    currentKey_ = opened;
    currentPath_ = path;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) const
{
    const std::wstring wideName = Widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (currentKey_ == nullptr || name.find('\0') != std::string::npos ||
        Reg.QueryValueExW(currentKey_, wideName.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return std::string();
    std::vector<BYTE> data(size);
    if (Reg.QueryValueExW(currentKey_, wideName.c_str(), nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS)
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
    if (currentKey_ == nullptr)
        return;
    Reg.CloseKey(currentKey_);
    currentKey_ = nullptr;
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
