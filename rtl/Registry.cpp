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

// Read rights only: standard read, query values, list subkeys (0x20009). Not
// KEY_READ, which adds the right to be notified of changes.
const REGSAM ExistsAccess = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// The value that makes a key a symbolic link, and the length of its name.
const wchar_t LinkValue[] = L"SymbolicLinkValue";
const DWORD LinkValueLength = sizeof LinkValue / sizeof LinkValue[0] - 1;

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

// Whether a key opened as itself may be a symbolic link: it is taken for an
// ordinary key only when the registry answers that it holds no link value. A name
// opened relative to a link would be found under the link's target.
bool MayBeLink(HKEY key)
{
    return Reg.QueryValueExW(key, LinkValue, nullptr, nullptr, nullptr, nullptr) !=
           ERROR_FILE_NOT_FOUND;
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
// are listed only when that is refused. A link is never listed, even when its
// deletion is refused: the names would be found under its target.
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
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
    if (Reg.QueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, &maxNameLength, nullptr,
                          &values, &maxValueNameLength, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS ||
        subKeys == 0)
        return false;
    // Only a key with a value name as long as the link value's can be a link.
    if (values != 0 && maxValueNameLength >= LinkValueLength && MayBeLink(key.Get()))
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

bool TRegistry::Resolve(const std::string& key, HKEY& parent, std::wstring& last) const
{
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    if (base == nullptr)
        return false;
    // Split as the system splits a path: on the backslashes of its wide form (a
    // byte of a double-byte character can be a backslash), passing over empty
    // names. A name taken from a key cannot start with a backslash.
    const std::wstring path = Widen(relative);
    if (!path.empty() && path[0] == L'\\')
        return false;
    parent = base;
    last.clear();
    const std::size_t lastEnd = path.find_last_not_of(L'\\');
    if (lastEnd == std::wstring::npos)
        return true; // the base itself
    // Below a link opened as itself, every name would be found under its target.
    if (base == currentKey_.Get() && currentIsLink_)
        return false;
    const std::size_t lastStart = path.rfind(L'\\', lastEnd) + 1; // npos + 1 is 0
    last.assign(path, lastStart, lastEnd + 1 - lastStart);

    // The keys on the way: those this path shares with the last walk are kept, the
    // rest opened one by one.
    if (walkBase_ != base) {
        ForgetWalk();
        walkBase_ = base;
    }
    std::size_t depth = 0;
    for (std::size_t start = 0; start < lastStart;) {
        const std::size_t stop = path.find(L'\\', start);
        if (stop > start) {
            const std::size_t length = stop - start;
            if (depth < walkNames_.size() &&
                walkNames_[depth].compare(0, std::wstring::npos, path, start, length) == 0) {
                ++depth;
            } else {
                walkNames_.resize(depth);
                walkKeys_.resize(depth);
                std::wstring name = path.substr(start, length);
                UniqueKey next;
                if (!OpenAsIs(depth == 0 ? base : walkKeys_.back().Get(), name.c_str(),
                              KEY_QUERY_VALUE, next) ||
                    MayBeLink(next.Get()))
                    return false;
                walkNames_.push_back(std::move(name));
                walkKeys_.push_back(std::move(next));
                ++depth;
            }
        }
        start = stop + 1;
    }
    walkNames_.resize(depth);
    walkKeys_.resize(depth);
    parent = depth == 0 ? base : walkKeys_.back().Get();
    return true;
}

void TRegistry::ForgetWalk() const
{
    walkKeys_.clear();
    walkNames_.clear();
    walkBase_ = nullptr;
}

bool TRegistry::KeyExists(const std::string& key) const
{
    HKEY parent = nullptr;
    std::wstring last;
    UniqueKey opened;
    return Resolve(key, parent, last) && OpenAsIs(parent, last.c_str(), ExistsAccess, opened);
}

bool TRegistry::OpenKey(const std::string& key)
{
    HKEY parent = nullptr;
    std::wstring last;
    UniqueKey opened;
    if (!Resolve(key, parent, last) || !OpenAsIs(parent, last.c_str(), access_, opened))
        return false;
    const bool isLink =
        last.empty() ? parent == currentKey_.Get() && currentIsLink_ : MayBeLink(opened.Get());
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    std::string path = relative;
    if (base == currentKey_.Get() && !currentPath_.empty())
        path = currentPath_ + "\\" + relative;
    // The walk may have started at the key that is closed now.
    ForgetWalk();
    currentKey_ = std::move(opened);
    currentIsLink_ = isLink;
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
    ForgetWalk();
    currentKey_.Close();
    currentIsLink_ = false;
    currentPath_.clear();
}

bool TRegistry::DeleteKey(const std::string& key)
{
    HKEY parent = nullptr;
    std::wstring last;
    // An empty path would name the base itself, the root or the open key: never
    // delete a whole root's contents.
    if (!Resolve(key, parent, last) || last.empty())
        return false;
    return DeleteTree(parent, last.c_str(), access_);
}
