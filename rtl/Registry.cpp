#include "Registry.h"

#include "Exceptions.h"
#include "RegApi.h"

#include <vector>

RegApi Reg;

namespace {

// Read rights only: standard read, query values, list subkeys.
const REGSAM ExistsAccess = KEY_READ;

// Deletes subkey `relative` of base with everything beneath it, deepest first.
bool DeleteTree(HKEY base, const std::string& relative, REGSAM access)
{
    HKEY key = nullptr;
    if (Reg.OpenKeyEx(base, relative.c_str(), 0, access, &key) == ERROR_SUCCESS) {
        DWORD subKeys = 0;
        DWORD maxNameLength = 0;
        if (Reg.QueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxNameLength, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            std::vector<char> name(maxNameLength + 1);
            for (DWORD index = subKeys; index-- > 0;) {
                DWORD length = static_cast<DWORD>(name.size());
                if (Reg.EnumKeyEx(key, index, name.data(), &length, nullptr, nullptr, nullptr,
                                  nullptr) == ERROR_SUCCESS)
                    DeleteTree(key, std::string(name.data(), length), access);
            }
        }
        Reg.CloseKey(key);
    }
    return Reg.DeleteKey(base, relative.c_str()) == ERROR_SUCCESS;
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
    if (Reg.OpenKeyEx(base, relative.c_str(), 0, ExistsAccess, &opened) != ERROR_SUCCESS)
        return false;
    Reg.CloseKey(opened);
    return true;
}

bool TRegistry::OpenKey(const std::string& key)
{
    std::string relative;
    HKEY base = BaseFor(key, relative);
    HKEY opened = nullptr;
    if (Reg.OpenKeyEx(base, relative.c_str(), 0, access_, &opened) != ERROR_SUCCESS)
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
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (currentKey_ == nullptr ||
        Reg.QueryValueEx(currentKey_, name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return std::string();
    std::vector<char> data(size);
    if (Reg.QueryValueEx(currentKey_, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        Raise(ERegistryException("Failed to get data for '" + name + "'"));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        Raise(ERegistryException("Invalid data type for '" + name + "'"));
    std::string text(data.data(), size < data.size() ? size : data.size());
    return text.substr(0, text.find('\0'));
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
    return DeleteTree(base, relative, access_);
}
