// A library that leaves a mark when it loads into a process: an empty file named
// as itself with ".loaded" added, beside itself. The end-to-end tests plant it
// under the names of system libraries where no library may be taken from.
#include "Handle.h"
#include "Paths.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        std::wstring mark = ExtendedLengthPath(ModuleFileName(instance) + L".loaded");
        UniqueFile file(CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return TRUE;
}
