// The first code of the program to run: the library search is restricted to the
// system folder before anything can load a library (SystemLibrary.h).
//
// It runs as a thread-local-storage callback of the image, which the loader calls
// for a new process before the entry point, once the imported system libraries are
// ready. The callbacks run in the order of their sections' names; the run-time
// library's own lie in .CRT$XLC and later, so this one, in .CRT$XLB, comes first.

#include "SystemLibrary.h"

#include <windows.h>

namespace {

void NTAPI RestrictAtStart(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        RestrictLibrarySearch();
}

} // namespace

extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK CleanerStartCallback =
    RestrictAtStart;
}
