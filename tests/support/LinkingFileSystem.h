#pragma once

// A file system staged through the table of file calls (AppendFile.h) for the tests
// of the files the run appends to: Wine cannot tell a symbolic link from a file.

#include <windows.h>

// What a file opened for appending asked of CreateFileW, and a file system that calls every file a
// reparse point.
struct LinkingFileSystem {
    static inline DWORD access = 0;
    static inline DWORD disposition = 0;
    static inline DWORD flags = 0;

    static HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD wantedAccess, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD wantedDisposition,
                                     DWORD wantedFlags, HANDLE pattern)
    {
        access = wantedAccess;
        disposition = wantedDisposition;
        flags = wantedFlags;
        return ::CreateFileW(name, wantedAccess, share, security, wantedDisposition, wantedFlags,
                             pattern);
    }

    static BOOL WINAPI GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info)
    {
        const BOOL result = ::GetFileInformationByHandle(file, info);
        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return result;
    }
};
