// The entry and the removal sequence.

#include "cleaner.h"

#include "ErrorReport.h"
#include "Paths.h"
#include "Registry.h"

#include <windows.h>

namespace {

const char* const ConfigSection = "Config";

// The suite's settings in the .DEFAULT profile, relative to HKEY_USERS.
const char* const DefaultUserKey = ".DEFAULT\\Software\\Zorvik\\Mervane";

// config.ini in the folder of the program's own executable: the folder part runs
// up to and including the last backslash or colon. The path is taken in UTF-16, so
// that a folder the ANSI code page cannot spell is not taken for a look-alike.
std::wstring ConfigPath()
{
    std::wstring path = ModuleFileName(nullptr);
    std::size_t delimiter = path.find_last_of(L"\\:");
    std::wstring folder =
        delimiter == std::wstring::npos ? std::wstring() : path.substr(0, delimiter + 1);
    return folder + L"config.ini";
}

bool Switch(const char* key, bool defaultValue)
{
    return IniFile->ReadBool(ConfigSection, key, defaultValue);
}

void RemoveDefaultUserSettings()
{
    TRegistry registry;
    registry.SetRootKey(HKEY_USERS);
    if (registry.KeyExists(DefaultUserKey))
        registry.DeleteKey(DefaultUserKey);
    registry.CloseKey();
}

void Run()
{
    IniFile = std::make_unique<TIniFile>(ConfigPath());
    struct ReleaseIniFile {
        ~ReleaseIniFile() { IniFile.reset(); }
    } guard;

    if (Switch("Soft", true))
        RemoveShellVerb(".exe", "CodeSoft");
    if (Switch("TXT", true))
        RemoveShellVerb(".txt", "CodeTxt");
    if (Switch("Word", true))
        RemoveShellVerb(".doc", "CodeWord");
    if (Switch("RTF", true))
        RemoveShellVerb(".rtf", "CodeRTF");
    if (Switch("All", false)) {
        RemoveShellVerb(".vqx", "VqxUnCode");
        RemoveFileType(".vqx", "TessalineDoc");
    }
    if (Switch("IEForm", true))
        RemoveMenuExtensions();
    RemoveDefaultUserSettings();
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunApplication(Run);
}
