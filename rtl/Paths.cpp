#include "Paths.h"

#include <cwchar>
#include <vector>

namespace {

const wchar_t* const ExtendedPrefix = L"\\\\?\\";
const wchar_t* const ExtendedUncPrefix = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The text of a system call that fills a buffer and returns the length it needs
// (terminator included) when the buffer is too small, 0 on failure.
template <class Call> std::wstring GrowingText(Call call)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// path without an extended-length prefix, as the other calls take it.
std::wstring WithoutExtendedPrefix(const std::wstring& path)
{
    if (StartsWith(path, ExtendedUncPrefix))
        return L"\\\\" + path.substr(std::wcslen(ExtendedUncPrefix));
    if (StartsWith(path, ExtendedPrefix))
        return path.substr(std::wcslen(ExtendedPrefix));
    return path;
}

} // namespace

std::wstring AnsiToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], length);
    return wide;
}

namespace {

// text in the 8-bit form of codePage, as WideCharToMultiByte gives it.
std::string FromWide(UINT codePage, const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return std::string();
    int size = static_cast<int>(length);
    int bytes = WideCharToMultiByte(codePage, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text, size, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

} // namespace

std::string WideToAnsi(const wchar_t* text, std::size_t length)
{
    return FromWide(CP_ACP, text, length);
}

std::string WideToUtf8(const wchar_t* text, std::size_t length)
{
    return FromWide(CP_UTF8, text, length);
}

std::wstring ModuleFileName(HMODULE module)
{
    // A path cut to the buffer comes back with the buffer's whole length (and on
    // Windows XP without a terminator): grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring CurrentDirectoryPath()
{
    return GrowingText(
        [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
}

std::wstring TempFolderPath()
{
    return GrowingText([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
}

std::wstring FullPathName(const std::wstring& path)
{
    if (path.empty())
        return path;
    return GrowingText([&path](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
}

std::wstring ExtendedLengthPath(const std::wstring& path)
{
    if (path.size() < MAX_PATH || StartsWith(path, ExtendedPrefix) || StartsWith(path, L"\\\\.\\"))
        return path;
    // The \\?\ form is taken as it is: normalise first, as the system would have.
    std::wstring full = FullPathName(path);
    if (StartsWith(full, L"\\\\"))
        return ExtendedUncPrefix + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return ExtendedPrefix + full;
    return path;
}

std::wstring ProfilePath(const std::wstring& path)
{
    if (path.size() < MAX_PATH)
        return path;
    std::size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        std::wstring folder = ExtendedLengthPath(path.substr(0, slash + 1));
        std::wstring shortFolder =
            WithoutExtendedPrefix(GrowingText([&folder](wchar_t* buffer, DWORD size) {
                return GetShortPathNameW(folder.c_str(), buffer, size);
            }));
        if (!shortFolder.empty()) {
            if (shortFolder.back() != L'\\')
                shortFolder += L'\\';
            std::wstring shortPath = shortFolder + path.substr(slash + 1);
            if (shortPath.size() < MAX_PATH)
                return shortPath;
        }
    }
    return ExtendedLengthPath(path);
}
