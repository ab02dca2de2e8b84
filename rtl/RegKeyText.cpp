#include "RegKeyText.h"

#include "RegApi.h"
#include "RegFileText.h"
#include "RunLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The registry's own rule for names that match regardless of case.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

namespace {

// The longest value name the registry holds, in characters.
const std::size_t MaxValueNameLength = 16383;

// How many values a key has and how long the longest name and data are.
struct KeyInfo {
    DWORD values = 0;
    DWORD maxNameLength = 0;
    DWORD maxSize = 0;
};

LONG Query(HKEY key, KeyInfo& info)
{
    return Reg.QueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &info.values, &info.maxNameLength, &info.maxSize, nullptr, nullptr);
}

// Whether a value's name is the one that makes a key a link, in any case.
bool IsLinkValue(const wchar_t* name, DWORD length)
{
    static const wchar_t Link[] = L"SYMBOLICLINKVALUE";
    if (length != sizeof Link / sizeof Link[0] - 1)
        return false;
    for (DWORD i = 0; i < length; ++i)
        if (RtlUpcaseUnicodeChar(name[i]) != Link[i])
            return false;
    return true;
}

} // namespace

bool StoredName(HKEY key, std::wstring& name)
{
    // KEY_BASIC_INFORMATION: the time of the last change, an index, the name's
    // length in bytes, then the name.
    const ULONG NameOffset = 16;
    std::vector<BYTE> information(NameOffset + 256 * sizeof(wchar_t));
    ULONG length = 0;
    NTSTATUS status =
        Reg.QueryKey(key, 0, information.data(), static_cast<ULONG>(information.size()), &length);
    if (!NT_SUCCESS(status) && length > information.size()) {
        information.resize(length);
        status = Reg.QueryKey(key, 0, information.data(), static_cast<ULONG>(information.size()),
                              &length);
    }
    ULONG nameSize = 0;
    if (!NT_SUCCESS(status) || length < NameOffset)
        return false;
    std::memcpy(&nameSize, information.data() + NameOffset - sizeof nameSize, sizeof nameSize);
    if (nameSize == 0 || nameSize > length - NameOffset)
        return false;
    name.assign(nameSize / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), information.data() + NameOffset, name.size() * sizeof(wchar_t));
    // Some systems give the whole path: the name is its last part.
    name.erase(0, name.rfind(L'\\') + 1); // npos + 1 is 0
    return !name.empty();
}

bool AppendKeyText(HKEY key, const std::wstring& path, std::wstring& text, std::string& why)
{
    if (path.empty() || path[0] == L'\\') {
        why = "its root has no name in a registry file";
        return false;
    }
    if (!RegFileName(path.data(), path.size())) {
        why = "a line break in its name, which a registry file cannot carry";
        return false;
    }
    KeyInfo info;
    LONG result = Query(key, info);
    std::vector<wchar_t> name(std::size_t(info.maxNameLength) + 1);
    std::vector<BYTE> data(std::max<std::size_t>(info.maxSize, 1));
    const std::size_t start = text.size();
    AppendRegKey(text, path);
    bool link = false;
    std::wstring target;
    for (DWORD index = 0; result == ERROR_SUCCESS && index < info.values;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        result = Reg.EnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                                &size);
        if (result == ERROR_MORE_DATA) {
            // A value grew since the key was asked its sizes: ask again, and when
            // that tells nothing more, the name is what did not fit.
            const std::size_t names = name.size();
            const std::size_t bytes = data.size();
            result = Query(key, info);
            name.resize(std::max<std::size_t>(names, std::size_t(info.maxNameLength) + 1));
            data.resize(std::max<std::size_t>({bytes, info.maxSize, size}));
            if (result == ERROR_SUCCESS && name.size() == names && data.size() == bytes) {
                if (names > MaxValueNameLength)
                    result = ERROR_MORE_DATA;
                else
                    name.resize(names * 2);
            }
            continue;
        }
        if (result == ERROR_NO_MORE_ITEMS) {
            // Values went since the key was asked how many it has.
            result = ERROR_SUCCESS;
            break;
        }
        if (result != ERROR_SUCCESS)
            break;
        if (!RegFileName(name.data(), nameLength)) {
            text.resize(start);
            why = "a line break or a NUL in a value's name, which a registry file cannot carry";
            return false;
        }
        if (type == REG_LINK && IsLinkValue(name.data(), nameLength)) {
            link = true;
            target.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        }
        AppendRegValue(text, name.data(), nameLength, type, data.data(), size);
        ++index;
    }
    if (result != ERROR_SUCCESS) {
        text.resize(start);
        why = "its values cannot be read: " + TRunLog::SystemMessage(static_cast<DWORD>(result));
        return false;
    }
    if (link) {
        // An import cannot make a link: it is named, not made again as a key.
        text.resize(start);
        AppendRegLink(text, path, target.data(), target.size());
    } else {
        AppendRegKeyEnd(text);
    }
    return true;
}
