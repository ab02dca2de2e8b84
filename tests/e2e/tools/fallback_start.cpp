// The start of cleaner.exe (cleaner/Start.cpp) as on a system without
// SetDefaultDllDirectories: the test build that shows the fallback under Wine, which
// always has it. Everything else is the program as shipped.
#include "SystemLibrary.h"

#include <windows.h>

namespace {

void NTAPI RestrictAtStart(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        RestrictLibrarySearch(nullptr);
}

} // namespace

extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK CleanerStartCallback =
    RestrictAtStart;
}
