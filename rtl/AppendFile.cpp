/*
 * Opens a log or backup file for appending under one rule: the name made full, append-only access,
 * the link itself rather than its target, creation when missing, and refusal of links, folders and
 * files with several hard links. Each refusal raises EInOutError through RefuseAppendFile, naming
 * the kind of file, its full path and the reason. The system calls go through AppendFiles.
 */
#include "AppendFile.h"

#include "Exceptions.h"
#include "Paths.h"
#include "RunLog.h"

AppendFileApi AppendFiles;

void RefuseAppendFile(const char* what, const std::wstring& path, const std::string& reason)
{
    Raise(EInOutError(0, std::string("Cannot open the ") + what + " \"" +
                             WideToAnsi(path.data(), path.size()) + "\": " + reason));
}

std::wstring AppendFileName(const std::wstring& path)
{
    const std::wstring full = FullPathName(path);
    return full.empty() ? path : full;
}

AppendFile OpenAppendFile(const std::wstring& path, const char* what, DWORD moreAccess)
{
    if (path.empty())
        RefuseAppendFile(what, path, TRunLog::SystemMessage(ERROR_INVALID_NAME));
    AppendFile opened;
    opened.name = AppendFileName(path);
    // Appending only, and the link itself should the name be one.
    opened.file = UniqueFile(AppendFiles.CreateFileW(
        ExtendedLengthPath(opened.name).c_str(),
        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | moreAccess,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened.file)
        RefuseAppendFile(what, opened.name, TRunLog::SystemMessage(GetLastError()));
    // Read right after the open succeeds: with OPEN_ALWAYS the system sets ERROR_ALREADY_EXISTS
    // only when the file was already there, so any other value means this call created it.
    opened.created = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!AppendFiles.GetFileInformationByHandle(opened.file.Get(), &information))
        RefuseAppendFile(what, opened.name, TRunLog::SystemMessage(GetLastError()));
    // The checks read the opened handle, so they describe the object actually opened, not a name
    // looked up earlier.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        RefuseAppendFile(what, opened.name, "it is a link (a reparse point)");
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RefuseAppendFile(what, opened.name, "it is a folder");
    if (information.nNumberOfLinks > 1)
        RefuseAppendFile(what, opened.name,
                         "it has " + std::to_string(information.nNumberOfLinks) + " hard links");
    return opened;
}
