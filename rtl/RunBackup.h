#pragma once

#include "Handle.h"

#include <string>

// The run's backup of what it removes, on request (/BACKUP): a registry file
// (RegFileText.h) that puts every removed key back when imported. The registry
// object's tree deletion gathers each key's text here and has it written before
// it deletes the key; without a backup the file is closed and every call below is
// a test of whether the file is open.
//
// The file is opened by the rule of AppendFile.h. A new file starts with the
// registry file's header; an existing one is appended to only when it begins with
// the mark and the first line (a second run's keys then follow the first's, under
// the one header), and any other, an empty one included, is refused and left as it
// was. A write that fails (a full disk) raises: no key may go whose text is not in
// the file.
class TRunBackup {
  public:
    TRunBackup() = default;
    TRunBackup(const TRunBackup&) = delete;
    TRunBackup& operator=(const TRunBackup&) = delete;

    bool Active() const { return static_cast<bool>(file_); }
    // The file's full path, as messages name it.
    const std::wstring& Name() const { return name_; }

    // Opens path. Raises EInOutError: Cannot open the backup "PATH": REASON
    void Open(const std::wstring& path);
    // Writes what is gathered (a failure is passed over: no key waits for that
    // text), has the system put the file on disk and closes it.
    void Close();

    // Where a key's text is gathered until it is written.
    std::wstring& Text() { return text_; }
    // Writes the gathered text now. Raises EInOutError when it cannot:
    // Cannot write to the backup "PATH": REASON
    // and raises so again at every later call.
    void Write();
    // A step ends: writes what is gathered and has the system put the file on
    // disk. Raises nothing; a failed write raises at the next Write.
    void Flush();

  private:
    // Writes the gathered text unless an earlier write failed, and forgets it.
    void WriteGathered();
    [[noreturn]] void RaiseWriteError() const;

    bool written_ = false; // since the file was last put on disk
    DWORD error_ = ERROR_SUCCESS;
    UniqueFile file_;
    std::wstring name_;
    std::wstring text_;
};

// The run's backup: closed unless the command line asks for it.
extern TRunBackup RunBackup;
