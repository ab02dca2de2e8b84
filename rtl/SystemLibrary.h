#pragma once

#include <windows.h>

// Where the process takes its libraries from. The program may run elevated from a
// folder its user can write: no library placed beside it or in its working
// directory may load into it.

// The system's SetDefaultDllDirectories (kernel32), which Windows XP lacks, and so
// do Vista and 7 without their 2011 loader update.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD directoryFlags);

// Restricts the library search of the whole process to the system folder. Called
// once, first thing at start-up, before anything can load a library: with the
// system's SetDefaultDllDirectories, looked up at run time.
void RestrictLibrarySearch();
// The same with setDefaultDllDirectories as the system's (nullptr where the system
// lacks it): then the working directory leaves the search (SetDllDirectoryA("")),
// and LoadSystemLibrary finds a library's own imports beside it in the system folder.
void RestrictLibrarySearch(SetDefaultDllDirectoriesFunction setDefaultDllDirectories);

// Loads the library name (e.g. L"user32.dll") by its full path in the system
// folder, its imports from there too. The caller owns the handle (UniqueModule).
HMODULE LoadSystemLibrary(const wchar_t* name);
