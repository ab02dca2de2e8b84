#pragma once

#include <string>
#include <vector>

// The program's command line. Without arguments it does what it always did; an
// uninstaller may ask it to log what it does, or to preview it:
//   /LOG         append a log of the run to cleaner.log in the temporary folder
//   /LOG=FILE    append it to FILE (from the working directory when relative)
//   /WHATIF      change nothing, and log what a real run would do
//   /BACKUP      write every key the run removes to cleaner-backup.reg in the
//                temporary folder, as a registry file that puts them back
//   /BACKUP=FILE write it to FILE (from the working directory when relative)
// Names are case-insensitive and - works like /. The last /LOG counts, and the
// last /BACKUP. Any other argument is ignored, as it always was (uninstallers pass
// habitual flags such as /S), and the log names it.

// The arguments of a whole command line, after the program's name, split by the
// usual Windows rules: the name runs to white space, or when it starts with a quote
// to the next quote, backslashes and all; then white space separates arguments outside double
// quotes; 2n backslashes and a quote give n backslashes and open or close a quoted part, 2n+1 and a
// quote give n backslashes and a quote; "" inside a quoted part is a quote; other backslashes are
// themselves.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

struct RunOptions {
    bool log = false;
    // The file /LOG=FILE names (possibly empty); unset for a plain /LOG.
    bool logFileGiven = false;
    std::wstring logFile;
    bool preview = false;
    bool backup = false;
    // The file /BACKUP=FILE names (possibly empty); unset for a plain /BACKUP.
    bool backupFileGiven = false;
    std::wstring backupFile;
    std::vector<std::wstring> ignored;
};

RunOptions ParseRunOptions(const std::vector<std::wstring>& arguments);
