#pragma once

#include "Handle.h"

#include <windows.h>

#include <string>

// How the files a run appends to on request, its log and its backup, are opened.
// The program may run elevated or as LocalSystem while the file's folder is one
// the user can write, so the rule is one for both: the name is made full (from the
// working directory when relative); the file is opened to append only, so every
// write goes to its end, and as itself should the name be a link; it is created
// when missing; an existing file that is a link (a reparse point), a folder, or
// has more than one hard link is refused and left as it was.

// The file calls of both files, gathered so that tests can make the system answer
// otherwise (a file that is a reparse point, a full disk).
struct AppendFileApi {
    decltype(&CreateFileW) CreateFileW = ::CreateFileW;
    decltype(&GetFileInformationByHandle) GetFileInformationByHandle = ::GetFileInformationByHandle;
    decltype(&ReadFile) ReadFile = ::ReadFile;
    decltype(&WriteFile) WriteFile = ::WriteFile;
    decltype(&FlushFileBuffers) FlushFileBuffers = ::FlushFileBuffers;
};

extern AppendFileApi AppendFiles;

// A file opened by the rule: its handle, its name as messages give it (the full
// path), and whether this open created it.
struct AppendFile {
    UniqueFile file;
    std::wstring name;
    bool created = false;
};

// The name path is opened by, and messages give: its full path, or path itself
// when the system cannot make it full.
std::wstring AppendFileName(const std::wstring& path);

// Opens path by the rule. what names the file in a refusal ("log", "backup");
// moreAccess adds rights, such as FILE_READ_DATA to check what an existing file
// holds (writing stays appending). Raises EInOutError, as RefuseAppendFile does.
AppendFile OpenAppendFile(const std::wstring& path, const char* what, DWORD moreAccess = 0);

// Raises EInOutError: Cannot open the WHAT "PATH": REASON
[[noreturn]] void RefuseAppendFile(const char* what, const std::wstring& path,
                                   const std::string& reason);
