/*
 * Keeps the run's backup file. Open takes it through OpenAppendFile with read rights as well, so
 * that an existing file can be checked for the UTF-16 registry mark; a new file gets its header
 * written at once. Text gathered through Text() goes out at Write, which raises on failure, or at
 * Flush, which stays silent and then asks the system to put the file on disk. A failed write stays
 * in error_: later text is dropped unwritten, and every Write raises again.
 */
#include "RunBackup.h"

#include "AppendFile.h"
#include "Exceptions.h"
#include "Paths.h"
#include "RegFileText.h"
#include "RunLog.h"

#include <cstring>
#include <vector>

TRunBackup RunBackup;

namespace {

// Whether the file begins with the registry file's mark and first line, read
// from its start whatever else has been written to it.
bool BeginsAsRegistryFile(HANDLE file)
{
    const DWORD size = static_cast<DWORD>(RegFileMarkLength * sizeof(wchar_t));
    std::vector<BYTE> start(size);
    // A zeroed OVERLAPPED asks for offset zero, so the check reads the file's first bytes.
    OVERLAPPED at = {};
    DWORD read = 0;
    if (!AppendFiles.ReadFile(file, start.data(), size, &read, &at) || read != size)
        return false;
    // Each mark unit is compared as two bytes, low then high, as UTF-16 little-endian lies in the
    // file. A file shorter than the mark has already failed at the read.
    for (std::size_t i = 0; i < RegFileMarkLength; ++i)
        if (start[2 * i] != (RegFileMark[i] & 0xFF) || start[2 * i + 1] != (RegFileMark[i] >> 8))
            return false;
    return true;
}

// Writes text at the file's end; ERROR_SUCCESS or why it could not.
DWORD WriteText(HANDLE file, const std::wstring& text)
{
    const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    if (!AppendFiles.WriteFile(file, text.data(), size, &written, nullptr)) {
        const DWORD error = GetLastError();
        // A failing call that leaves no error code is still reported as a failure.
        return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
    }
    // A call that succeeds but writes fewer bytes is taken as a full disk.
    return written == size ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

} // namespace

void TRunBackup::Open(const std::wstring& path)
{
    Close();
    AppendFile opened = OpenAppendFile(path, "backup", FILE_READ_DATA);
    if (!opened.created && !BeginsAsRegistryFile(opened.file.Get()))
        RefuseAppendFile("backup", opened.name,
                         "it exists and does not begin with \"Windows Registry Editor "
                         "Version 5.00\" in UTF-16");
    file_ = std::move(opened.file);
    name_ = std::move(opened.name);
    error_ = ERROR_SUCCESS;
    text_.clear();
    // A new file's header goes at once, before another run can append to it.
    if (opened.created) {
        AppendRegFileHeader(text_);
        Write();
    }
}

void TRunBackup::Close()
{
    if (!Active())
        return;
    Flush();
    file_.Close();
    text_.clear();
}

void TRunBackup::RaiseWriteError() const
{
    Raise(EInOutError(static_cast<int>(error_), "Cannot write to the backup \"" +
                                                    WideToAnsi(name_.data(), name_.size()) +
                                                    "\": " + TRunLog::SystemMessage(error_)));
}

void TRunBackup::WriteGathered()
{
    if (error_ == ERROR_SUCCESS && !text_.empty()) {
        error_ = WriteText(file_.Get(), text_);
        // Set even when the write failed, so the next Flush asks the system to put the file on
        // disk.
        written_ = true;
    }
    text_.clear();
}

void TRunBackup::Write()
{
    if (!Active())
        return;
    WriteGathered();
    if (error_ != ERROR_SUCCESS)
        RaiseWriteError();
}

void TRunBackup::Flush()
{
    if (!Active())
        return;
    WriteGathered();
    if (written_)
        AppendFiles.FlushFileBuffers(file_.Get());
    written_ = false;
}
