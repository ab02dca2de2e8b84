#pragma once

#include <string>
#include <vector>

// The lines of a run's log file, read back for checking.
struct LogLine {
    std::string stamp; // YYYY-MM-DD hh:mm:ss.mmm
    std::string word;
    std::string text;
};

struct LogFile {
    bool byteOrderMark = false;
    std::vector<LogLine> lines;
};

// Reads the log at path. Every line must be a stamp, a tab, a word, a tab and a
// text, ended by CR LF: a line that is not fails the current test.
LogFile ReadLogFile(const std::string& path);

// The lines of a log as "word<TAB>text", without the start and end lines and with
// a preview's words as a real run's (would-remove is removed, would-partly partly,
// would-keep kept): what a preview and the real run after it must share.
std::vector<std::string> ComparableLines(const LogFile& log);

// The file's whole contents ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
