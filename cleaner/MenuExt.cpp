#include "cleaner.h"

#include "Registry.h"

#include <windows.h>

#include <vector>

namespace {

// Where the browser reads its context-menu entries, relative to HKEY_CURRENT_USER.
const char* const MenuExtRoot = "Software\\Microsoft\\Internet Explorer\\MenuExt";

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
    // Entries are named from the open menu key, not by their whole paths: an entry's
    // name may have 255 characters, and Wine's ANSI calls take no path over 260.
    // Without the key no entry exists, but the list is read all the same.
    const bool menuKeyOpen = registry.OpenKey(MenuExtRoot);
    // Records of two lines: the entry's name, then a line that is not used.
    for (unsigned long long record = 1; !ScriptFile.Eof(); ++record) {
        ScriptFile.ReadLine(ScriptLine);
        if (ScriptLine.empty())
            break;
        // The registry's ANSI names end at a NUL, and its paths have a length
        // limit (see MaxKeyPath), so a name holding a NUL or too long would reach a
        // different key: it names no entry.
        if (ScriptLine.find('\0') == std::string::npos) {
            const std::string entry = std::to_string(record) + "." + ScriptLine;
            if (menuKeyOpen && entry.size() <= MaxKeyPath && registry.KeyExists(entry))
                registry.DeleteKey(entry);
        }
        ScriptFile.ReadLine(ScriptLine);
    }
    ScriptFile.Close();
}
