#pragma once

#include "Handle.h"

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

// What a run did, or would do, for the people who ship the program: a log appended
// to a file on request (/LOG), and the preview (/WHATIF), in which nothing is
// changed. Without either the log is closed, and every call below is a test of one
// flag.
//
// A line is: local time (YYYY-MM-DD hh:mm:ss.mmm), a tab, one word, a tab, the
// text; UTF-8, ended by CR LF. Lines are gathered and written whole, many at a
// time, and reach the file at the latest when a step ends (Flush). A run only
// appends; a file it creates starts with a byte-order mark. A write that fails
// (a full disk) ends the writing, never the run.
//
// The run-time layer writes every line: the registry object what it found and
// removed, the INI object the switches, the text file the scripts list, and the
// application runner the start, the failure and the end. A key is written as the
// root's short name and its path with one backslash between names.
class TRunLog {
  public:
    // How a subtree's deletion went: how many keys went and stayed, and the first
    // refusal (the key and the system's error number). A key found gone, removed by
    // another meanwhile, never counts as stayed: those that stayed are still there.
    struct Tally {
        std::uint64_t went = 0;
        std::uint64_t stayed = 0;
        DWORD firstError = 0;
        std::string firstRefused; // UTF-8, empty when nothing was refused
        // Why, when not the registry's refusal (UTF-8; empty for that).
        std::string firstReason;
    };

    TRunLog() = default;
    TRunLog(const TRunLog&) = delete;
    TRunLog& operator=(const TRunLog&) = delete;

    bool Active() const { return static_cast<bool>(file_); }
    // Whether this run is a preview: nothing is deleted, every removal is logged as
    // what it would be.
    bool Preview() const { return preview_; }

    // Opens path for appending, by the rule of AppendFile.h. Raises EInOutError
    // naming the path and the reason. preview: nothing will be changed.
    void Open(const std::wstring& path, bool preview);
    // Writes what is gathered and closes the file; the log is inactive afterwards.
    void Close();
    // Writes the gathered lines.
    void Flush();

    // One line: word, then text (UTF-8, one line).
    void Line(const char* word, const std::string& text);

    // The run's own lines.
    void Start(const std::string& text) { Line("start", text); }
    void Failure(const std::string& boxText, bool toEventLog);
    void End(int exitStatus, double seconds);

    // The configuration's lines.
    void Config(const std::wstring& path, bool found);
    void Switch(const std::string& name, bool on, bool fromFile, const std::string& text);

    // The registry's lines; key is a key's name as a line shows it (UTF-8).
    void ClassName(const std::string& key, const std::string& className);
    // Absent and skipped entries are quiet lines: inside a scripts list only the
    // first MaxQuietListLines are written, the rest counted on its closing line.
    // WritesQuietLine counts one and says whether it is written; Absent and Skipped
    // write it, and are called only then, so that an entry left out of the log
    // costs no name.
    bool WritesQuietLine();
    void Absent(const std::string& key, DWORD error);
    void Skipped(const std::string& key, const std::string& why);
    void Removal(const std::string& key, const Tally& tally);

    // The scripts list's lines: opened, and closed after lines read (two a record).
    void ListOpened(const std::wstring& path);
    void ListClosed(std::uint64_t linesRead);

    // The keys a preview has taken as removed, by their canonical names (see
    // TRegistry): later tests find them absent, and later deletions pass them over.
    void TakeAsRemoved(const std::wstring& canonical);
    bool TakenAsRemoved(const std::wstring& canonical) const;

    // The 8-bit text of the program as UTF-8 on one line: control characters are
    // written as <0xNN>, and text past limit characters is cut, saying how long it
    // was.
    static std::string Text(const std::string& ansi, std::size_t limit = MaxNameLength);
    static std::string Text(const std::wstring& wide, std::size_t limit = MaxNameLength);
    // The system's message for an error number, and the number: "Access denied. (5)".
    static std::string SystemMessage(DWORD error);

    // Most characters of one name or key written on a line.
    static const std::size_t MaxNameLength = 512;
    // Most lines of absent or skipped entries written for one scripts list; the
    // rest are counted on its closing line.
    static const std::uint64_t MaxQuietListLines = 100;

  private:
    void Append(const char* word, const std::string& text);
    const char* Outcome(const char* real, const char* preview) const;

    bool preview_ = false;
    bool broken_ = false;
    UniqueFile file_;
    std::string buffer_;
    std::int64_t bias_ = 0; // local time minus UTC, in 100 ns
    std::uint64_t stampSecond_ = ~std::uint64_t(0);
    char stamp_[24] = {};

    std::set<std::wstring> removed_;
    std::uint64_t keysRemoved_ = 0;

    bool listOpen_ = false;
    std::string listPath_;
    std::uint64_t quietLines_ = 0;
};

// The run's log: closed unless the command line asks for it.
extern TRunLog RunLog;
