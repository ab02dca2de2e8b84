#include "cleaner.h"

#include "Registry.h"

#include <windows.h>

#include <vector>

namespace {

// Where the browser reads its context-menu entries, relative to HKEY_CURRENT_USER.
const char* const MenuExtRoot = "Software\\Microsoft\\Internet Explorer\\MenuExt\\";

// Scripts\Scripts.ini in the working directory.
std::string ScriptsListPath()
{
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length < buffer.size())
            return std::string(buffer.data(), length) + "\\Scripts\\" + "Scripts.ini";
        buffer.resize(length + 1);
    }
}

} // namespace

void RemoveMenuExtensions()
{
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ScriptFile.Open(ScriptsListPath());
    // Records of two lines: the entry's name, then a line that is not used.
    std::string entry;
    for (unsigned long long record = 1; !ScriptFile.Eof(); ++record) {
        ScriptFile.ReadLine(ScriptLine);
        if (ScriptLine.empty())
            break;
        // A name holding a NUL names no key (see TRegistry).
        entry.assign(MenuExtRoot).append(std::to_string(record)).append(1, '.').append(ScriptLine);
        if (registry.KeyExists(entry))
            registry.DeleteKey(entry);
        ScriptFile.ReadLine(ScriptLine);
    }
    ScriptFile.Close();
}
