/*
 * Checks, through tables of cases, that SplitCommandLine turns a raw command line into the
 * arguments after the program's name, and that ParseRunOptions reads the log, backup and preview
 * switches from such arguments. Each test walks its own table and compares field by field, so a
 * failure names the field that differs. SCOPED_TRACE tags every failure with its row's index, so
 * the report points straight at the row to check.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::wstring>;

// The program's name is split off and never appears in the result, even when a switch follows a
// quoted name with no space, as the "/S" row shows. Backslashes before a quote come in pairs. For
// example, three backslashes and a quote give one backslash and a literal quote (a\\\"b becomes
// a\"b). Four backslashes and a quote give two backslashes, and the quote then opens a part, so
// the space inside it stays.
TEST(CommandLineTest, SplitsByTheUsualWindowsRules)
{
    const struct {
        const wchar_t* line;
        Arguments arguments;
    } cases[] = {
        {L"cleaner.exe", {}},
        {L"\"C:\\a folder\\cleaner.exe\"", {}},
        {L"\"C:\\a folder\\cleaner.exe\"/S", {L"/S"}},
        {L"C:\\x\\cleaner.exe  /S \t /LOG ", {L"/S", L"/LOG"}},
        // the program's name takes no escapes; a quote opens a part anywhere
        {L"\"C:\\x\\\" /a", {L"/a"}},
        {L"cleaner /LOG=\"C:\\a folder\\x.log\" /WHATIF",
         {L"/LOG=C:\\a folder\\x.log", L"/WHATIF"}},
        {L"cleaner \"/LOG=C:\\a folder\\\\\"", {L"/LOG=C:\\a folder\\"}},
        // backslashes are themselves unless a quote follows them
        {L"cleaner C:\\a\\\\b\\", {L"C:\\a\\\\b\\"}},
        {L"cleaner a\\\\\\\"b", {L"a\\\"b"}},
        {L"cleaner a\\\\\\\\\"b c\"", {L"a\\\\b c"}},
        {L"cleaner \"a \"\"b\"\" c\"", {L"a \"b\" c"}},
        {L"cleaner \"\" x", {L"", L"x"}},
        {L"cleaner \"unclosed part", {L"unclosed part"}},
        {L"cleaner /LOG=C:\\\x0100\\x.log", {L"/LOG=C:\\\x0100\\x.log"}},
    };
    for (const auto& c : cases) {
        // c refers into cases, so &c - cases is the row's index counted from zero.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
    }
}

// Switch names match in any letter case, with either / or - in front. A bare name sets only the
// flag. A name with = also sets the file and marks it given, even when nothing follows the =. A
// later /LOG replaces an earlier one whole: /LOG=a then /LOG leaves no file given and logFile
// empty. Any argument that is not an exact match raises no error and is copied, in its order, into
// ignored.
TEST(CommandLineTest, TakesItsSwitchesInAnyCaseAndIgnoresTheRest)
{
    // Each row lists an argument list with the RunOptions fields it must produce. An empty list
    // must leave every flag false and nothing ignored.
    const struct {
        Arguments arguments;
        bool log;
        bool logFileGiven;
        std::wstring logFile;
        bool preview;
        Arguments ignored;
    } cases[] = {
        {{}, false, false, L"", false, {}},
        {{L"/LOG"}, true, false, L"", false, {}},
        {{L"-log"}, true, false, L"", false, {}},
        {{L"/Log=x.log"}, true, true, L"x.log", false, {}},
        {{L"-LOG=C:\\a b\\x.log"}, true, true, L"C:\\a b\\x.log", false, {}},
        {{L"/LOG="}, true, true, L"", false, {}},
        {{L"/whatif"}, false, false, L"", true, {}},
        {{L"-WhatIf", L"/LOG=a"}, true, true, L"a", true, {}},
        // the last /LOG counts
        {{L"/LOG=a", L"/LOG"}, true, false, L"", false, {}},
        {{L"/LOG", L"/LOG=b"}, true, true, L"b", false, {}},
        // habitual flags and near misses are ignored, and named
        {{L"/S", L"/quiet", L"/norestart"},
         false,
         false,
         L"",
         false,
         {L"/S", L"/quiet", L"/norestart"}},
        {{L"LOG", L"/LOGS", L"/LOG:x", L"/WHATIFS", L"//LOG", L"/"},
         false,
         false,
         L"",
         false,
         {L"LOG", L"/LOGS", L"/LOG:x", L"/WHATIFS", L"//LOG", L"/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const RunOptions options = ParseRunOptions(c.arguments);
        EXPECT_EQ(options.log, c.log);
        EXPECT_EQ(options.logFileGiven, c.logFileGiven);
        EXPECT_EQ(options.logFile, c.logFile);
        EXPECT_EQ(options.preview, c.preview);
        EXPECT_EQ(options.ignored, c.ignored);
    }
}

// /BACKUP follows the same rules as /LOG, apart from it. The mixed row shows that the order among
// /WHATIF, /BACKUP and /LOG does not matter. /BACKUP=a then /BACKUP= shows that an empty value
// still counts as given and clears the earlier file name.
TEST(CommandLineTest, TakesTheBackupByTheLogsRules)
{
    const struct {
        Arguments arguments;
        bool backup;
        bool backupFileGiven;
        std::wstring backupFile;
        bool log;
        bool preview;
        Arguments ignored;
    } cases[] = {
        {{}, false, false, L"", false, false, {}},
        {{L"/BACKUP"}, true, false, L"", false, false, {}},
        {{L"-backup"}, true, false, L"", false, false, {}},
        {{L"/Backup=x.reg"}, true, true, L"x.reg", false, false, {}},
        {{L"-BACKUP=C:\\a b\\x.reg"}, true, true, L"C:\\a b\\x.reg", false, false, {}},
        {{L"/BACKUP="}, true, true, L"", false, false, {}},
        // with the log and the preview, in any order
        {{L"/WHATIF", L"/BACKUP=b", L"/LOG"}, true, true, L"b", true, true, {}},
        // the last /BACKUP counts
        {{L"/BACKUP=a", L"/BACKUP"}, true, false, L"", false, false, {}},
        {{L"/BACKUP", L"/BACKUP=b"}, true, true, L"b", false, false, {}},
        {{L"/BACKUP=a", L"/BACKUP="}, true, true, L"", false, false, {}},
        // near misses are ignored, and named
        {{L"/BACKUPS", L"/BACKUP:x", L"BACKUP", L"//BACKUP", L"/BACK"},
         false,
         false,
         L"",
         false,
         false,
         {L"/BACKUPS", L"/BACKUP:x", L"BACKUP", L"//BACKUP", L"/BACK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const RunOptions options = ParseRunOptions(c.arguments);
        EXPECT_EQ(options.backup, c.backup);
        EXPECT_EQ(options.backupFileGiven, c.backupFileGiven);
        EXPECT_EQ(options.backupFile, c.backupFile);
        EXPECT_EQ(options.log, c.log);
        EXPECT_EQ(options.preview, c.preview);
        EXPECT_EQ(options.ignored, c.ignored);
    }
}

} // namespace
