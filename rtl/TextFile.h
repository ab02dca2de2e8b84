#pragma once

#include "Handle.h"
#include "LineReader.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

// A text file open for reading. Every operation is checked as it returns: a
// failure raises EInOutError with the system's error number and its message.
// The program reads one, the scripts list: the run's log gets its path when it
// opens and how much was read when it closes.
class TTextFile {
  public:
    TTextFile() = default;
    ~TTextFile() = default;
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    // Opens an existing file for reading only, shared with other readers. The path
    // may be longer than MAX_PATH (see ExtendedLengthPath).
    void Open(const std::wstring& path);
    // The same for a path in the ANSI code page.
    void Open(const std::string& path);
    bool IsOpen() const { return static_cast<bool>(file_); }
    // Whether no line is left (see LineReader).
    bool Eof();
    // The next line; the empty string past the end of the file.
    std::string ReadLine();
    // The same into line, reusing its storage.
    void ReadLine(std::string& line);
    void Close();

  private:
    void CheckOpen() const;

    UniqueFile file_;
    std::unique_ptr<LineReader> reader_;
    std::uint64_t linesRead_ = 0;
};
