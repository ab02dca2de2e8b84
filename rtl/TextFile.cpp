/*
 * Reads the scripts list line by line: Open gives a LineReader a callback that pulls raw bytes
 * with ReadFile from the open handle, and ReadLine and Eof go through that reader. Every call but
 * Open first checks that a file is open. A failing system call raises EInOutError with the
 * system's error number, and the run's log records the list's path on open and the lines read on
 * close.
 */
#include "TextFile.h"

#include "Exceptions.h"
#include "InOutMessages.h"
#include "Paths.h"
#include "RunLog.h"

#include <utility>

namespace {

// The error number of a file operation on a file that is not open.
const int FileNotOpen = 103;

[[noreturn]] void RaiseInOutError(int errorCode)
{
    Raise(EInOutError(errorCode, InOutErrorMessage(errorCode)));
}

} // namespace

void TTextFile::Open(const std::string& path)
{
    Open(AnsiToWide(path));
}

void TTextFile::Open(const std::wstring& path)
{
    if (IsOpen())
        Close();
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Any earlier file is already closed by now, so a failed open leaves this object with no file
    // open at all.
    if (!file)
        RaiseInOutError(static_cast<int>(GetLastError()));
    HANDLE handle = file.Get();
    file_ = std::move(file);
    reader_ = std::make_unique<LineReader>([handle](char* buffer, std::size_t size) {
        DWORD read = 0;
        if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &read, nullptr))
            RaiseInOutError(static_cast<int>(GetLastError()));
        return static_cast<std::size_t>(read);
    });
    linesRead_ = 0;
    RunLog.ListOpened(path);
}

void TTextFile::CheckOpen() const
{
    if (!IsOpen())
        RaiseInOutError(FileNotOpen);
}

bool TTextFile::Eof()
{
    CheckOpen();
    return reader_->AtEnd();
}

std::string TTextFile::ReadLine()
{
    std::string line;
    ReadLine(line);
    return line;
}

void TTextFile::ReadLine(std::string& line)
{
    CheckOpen();
    reader_->ReadLine(line);
    ++linesRead_;
}

void TTextFile::Close()
{
    CheckOpen();
    // The reader goes first because its callback holds the raw handle, which the next line closes.
    reader_.reset();
    if (!file_.Close())
        RaiseInOutError(static_cast<int>(GetLastError()));
    RunLog.ListClosed(linesRead_);
}
