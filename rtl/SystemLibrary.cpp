#include "SystemLibrary.h"

#include <string>
#include <vector>

namespace {

// Whether SetDefaultDllDirectories took the system folder as the only one.
bool systemFolderOnly = false;

} // namespace

void RestrictLibrarySearch()
{
    // kernel32 is loaded before any code of the program runs: this loads nothing.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel32 ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    RestrictLibrarySearch(
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(proc)));
}

void RestrictLibrarySearch(SetDefaultDllDirectoriesFunction setDefaultDllDirectories)
{
    systemFolderOnly = setDefaultDllDirectories != nullptr &&
                       setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    if (!systemFolderOnly)
        SetDllDirectoryA("");
}

HMODULE LoadSystemLibrary(const wchar_t* name)
{
    // For a 32-bit process on 64-bit Windows the system takes this folder from
    // SysWOW64.
    std::vector<wchar_t> folder(MAX_PATH);
    for (;;) {
        UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0)
            return nullptr;
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length + 1);
    }
    std::wstring path(folder.begin(), folder.end());
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    // Without the system folder as the only one, the altered search looks for the
    // library's imports in its own folder first, not in the program's.
    return LoadLibraryExW(path.c_str(), nullptr,
                          systemFolderOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32
                                           : LOAD_WITH_ALTERED_SEARCH_PATH);
}
