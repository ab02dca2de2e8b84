#include "cleaner.h"

#include "Paths.h"
#include "Registry.h"

#include <windows.h>

namespace {

// Where the browser reads its context-menu entries, relative to HKEY_CURRENT_USER.
const char* const MenuExtRoot = "Software\\Microsoft\\Internet Explorer\\MenuExt\\";

// Scripts\Scripts.ini in the working directory, taken in UTF-16 (any folder name).
// At a drive root the working directory ends in a backslash, and the path keeps
// the two backslashes in a row.
std::wstring ScriptsListPath()
{
    return CurrentDirectoryPath() + L"\\Scripts\\" + L"Scripts.ini";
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
