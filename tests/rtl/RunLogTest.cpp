/*
 * Tests the run log through the global RunLog and the TRunLog text helpers: opening and appending
 * stamped lines, turning text into one line of UTF-8, refusing files that are not plain, and the
 * lines a whole run writes through RunApplication. Each test gets a fresh registry sandbox and
 * temporary folder. The fixture's destructor closes the log and resets the AppendFiles table of
 * file calls, so a failing write or staged file system that one test swaps in does not reach the
 * next test. Every log is checked by reading it back with ReadLogFile, which fails the test on any
 * malformed line.
 */
#include "RunLog.h"

#include "AppendFile.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "IniFile.h"
#include "LinkingFileSystem.h"
#include "LogLines.h"
#include "Paths.h"
#include "RefusedFiles.h"
#include "Registry.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

class RunLogTest : public ::testing::Test {
  protected:
    // Runs after every test, whether it passed or not: RunLog and AppendFiles are globals, so an
    // open log or a replaced file call would otherwise carry over into the next test.
    ~RunLogTest() override
    {
        RunLog.Close();
        AppendFiles = AppendFileApi();
    }

    // name may hold its own subfolder, as in "no folder\\x.log", which is joined with a single
    // backslash.
    std::string Path(const std::string& name) const { return dir.Path() + "\\" + name; }
    // RunLog opens wide paths, while the tests build their paths as ANSI strings.
    static std::wstring Wide(const std::string& path) { return AnsiToWide(path); }

    // The message of the failure that opening the log at path raises ("" for none).
    static std::string Refusal(const std::wstring& path)
    {
        // Only EInOutError is caught here: any other exception escapes and fails the test.
        try {
            // The second argument is the flag that the first test passes as true and then reads
            // back through Preview(); here it stays false.
            RunLog.Open(path, false);
        } catch (const EInOutError& e) {
            // A refused open must leave no half-open log behind for later lines to go to.
            EXPECT_FALSE(RunLog.Active());
            return e.Message();
        }
        return "";
    }

    // Declared before dir, so it is built first and destroyed last; it moves HKCR, HKCU and HKU
    // onto scratch keys for the length of the test.
    RegistrySandbox sandbox;
    TempDir dir;
};

TEST_F(RunLogTest, AppendsWholeStampedLinesWithAByteOrderMarkOnlyInAFileItCreates)
{
    const std::string path = Path("run.log");
    RunLog.Open(Wide(path), false);
    // The clock is read right before the first line, so that line's stamp can be compared with it
    // down to the minute.
    SYSTEMTIME now;
    GetLocalTime(&now);
    RunLog.Line("start", "first run");
    RunLog.Close();
    // Reopened with true on the file that now exists: the new line must follow the first one, and
    // no second mark may be added.
    RunLog.Open(Wide(path), true);
    EXPECT_TRUE(RunLog.Preview());
    RunLog.Line("end", "second run");
    RunLog.Close();

    const std::string bytes = ReadWholeFile(path);
    // The mark must be at offset 0; the search from offset 1 finds any mark that the reopen added.
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), 0u);
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos) << "a second mark";
    const LogFile log = ReadLogFile(path);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].word, "start");
    EXPECT_EQ(log.lines[0].text, "first run");
    EXPECT_EQ(log.lines[1].word, "end");
    EXPECT_EQ(log.lines[1].text, "second run");
    // Local time, as the clock on the wall says it.
    char expected[20];
    std::snprintf(expected, sizeof expected, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute);
    // Only the first 16 characters, YYYY-MM-DD hh:mm, are compared, because seconds and
    // milliseconds differ from the clock read above.
    EXPECT_EQ(log.lines[0].stamp.substr(0, 16), expected);
}

TEST_F(RunLogTest, WritesTheProgramsTextAsOneLineOfUtf8)
{
    EXPECT_EQ(TRunLog::Text("HKCR\\.exe"), "HKCR\\.exe");
    // The code page here is 1252: e acute and the euro sign.
    EXPECT_EQ(TRunLog::Text("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    // Tab, CR, LF and DEL each become their code in <0x..>, so one call always gives one line of
    // the log.
    EXPECT_EQ(TRunLog::Text(std::string("a\tb\r\nc\x7F", 7)), "a<0x09>b<0x0D><0x0A>c<0x7F>");
    // The wide overload: the surrogate pair comes out as a single four-byte UTF-8 character, not
    // as two halves.
    EXPECT_EQ(TRunLog::Text(std::wstring(L"A\x0100\xD83D\xDE00")), "A\xC4\x80\xF0\x9F\x98\x80");
    // A long name is cut, never inside a character, and says how long it was.
    EXPECT_EQ(TRunLog::Text(std::string(600, 'x')), std::string(512, 'x') + "... (600 characters)");
    // 511 x's and a surrogate pair make 513 wide units. A cut at 512 would split the pair, so the
    // cut falls at 511, and the length counts wide units.
    const std::wstring pair = std::wstring(511, L'x') + L"\xD83D\xDE00";
    EXPECT_EQ(TRunLog::Text(pair), std::string(511, 'x') + "... (513 characters)");
}

TEST_F(RunLogTest, RefusesALogItCannotOpenOrThatIsNotAPlainFile)
{
    // RefusedFiles stages a file with two hard links, a folder, a path in a missing folder and the
    // empty name, each paired with words that its refusal must hold.
    for (const RefusedFile& c : RefusedFiles(dir, "log", "someone else's file\r\n")) {
        SCOPED_TRACE(c.path);
        const std::string message = Refusal(Wide(c.path));
        // Every message begins with the quoted path and a colon, so the reason follows the name it
        // belongs to.
        EXPECT_EQ(message.find("Cannot open the log \"" + c.path + "\": "), 0u) << message;
        // For the folder the reason is "", and find of an empty string returns 0, so for the
        // folder only the prefix is checked.
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // Neither name of the hard-linked file may have been touched by the refusal.
    EXPECT_EQ(ReadWholeFile(Path("linked.log")), "someone else's file\r\n");
    EXPECT_EQ(ReadWholeFile(Path("other name.log")), "someone else's file\r\n");
}

TEST_F(RunLogTest, OnlyAppendsAndNeverWritesThroughAReparsePoint)
{
    // Wine cannot tell a symbolic link from a file: the file system is staged.
    dir.Write("link.log", "the link's target\r\n");
    // Only these two calls are replaced: CreateFileW records what it was asked and opens the real
    // file, and GetFileInformationByHandle then reports that file as a reparse point.
    AppendFiles.CreateFileW = LinkingFileSystem::CreateFileW;
    AppendFiles.GetFileInformationByHandle = LinkingFileSystem::GetFileInformationByHandle;
    const std::string message = Refusal(Wide(Path("link.log")));
    EXPECT_NE(message.find("it is a link (a reparse point)"), std::string::npos) << message;
    // The target still has its old contents, so nothing was appended before the refusal.
    EXPECT_EQ(ReadWholeFile(Path("link.log")), "the link's target\r\n");
    // Opened as the link itself, to append only, created when missing.
    EXPECT_TRUE(LinkingFileSystem::flags & FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_TRUE(LinkingFileSystem::access & FILE_APPEND_DATA);
    EXPECT_FALSE(LinkingFileSystem::access & FILE_WRITE_DATA);
    EXPECT_EQ(LinkingFileSystem::disposition, static_cast<DWORD>(OPEN_ALWAYS));
}

// Builds the program's quoted path, then the extra switches in more (each ending in a space), then
// the /LOG switch quoted whole, so a path with spaces stays one argument.
std::wstring LogCommand(const std::string& path, const char* more = "")
{
    return AnsiToWide(std::string("\"C:\\app\\cleaner.exe\" ") + more + "\"/LOG=" + path + "\"");
}

// A disk with no room left.
BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    // Zero bytes written and ERROR_DISK_FULL: what a write to a full disk reports.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(RunLogTest, AFullDiskEndsTheLogButNeverTheRun)
{
    // A static that the lambda can reach without a capture; it is reset before each run.
    static bool ran;
    ran = false;
    // The key exists before the run, and from here on every write through AppendFiles fails.
    CreateKey(HKEY_CURRENT_USER, "Suite\\Sub");
    AppendFiles.WriteFile = FailingWrite;
    const int status = RunApplication(
        [] {
            TRegistry registry;
            registry.DeleteKey("Suite");
            ran = true;
        },
        LogCommand(Path("full.log")));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran);
    // The deletion really took place: the failed log writes did not stop the run's own work.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Suite"));
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedStopsTheRunBeforeItStarts)
{
    static bool ran;
    // A path in a folder that does not exist, and the empty name: both must fail to open.
    for (const std::string& path : {Path("no folder\\x.log"), std::string()}) {
        ran = false;
        // Status 1 and a body that never ran: the log is opened before the run's work begins.
        EXPECT_EQ(RunApplication([] { ran = true; }, LogCommand(path)), 1) << path;
        EXPECT_FALSE(ran) << path;
        EXPECT_FALSE(RunLog.Active());
    }
}

TEST_F(RunLogTest, TheFirstAndLastLinesSayWhoRanWhatAndHowItEnded)
{
    const std::string path = Path("run.log");
    // The first run is a preview (/WHATIF). /S and "/a b" come before it, and the start line must
    // list them as ignored arguments.
    EXPECT_EQ(RunApplication([] {}, LogCommand(path, "/S \"/a b\" /WHATIF ")), 0);
    // The second run appends to the same file and raises an I/O error, so it ends with status 1
    // and a failure line.
    EXPECT_EQ(RunApplication([] { Raise(EInOutError(2, "File not found")); }, LogCommand(path)), 1);
    const LogFile log = ReadLogFile(path);
    // Two lines from the first run (start, end) and three from the second (start, failure, end).
    ASSERT_EQ(log.lines.size(), 5u);
    const std::string& start = log.lines[0].text;
    EXPECT_EQ(log.lines[0].word, "start");
    for (const std::string part :
         {"; program ", "; working directory ", "; command line \"C:\\app\\cleaner.exe\" /S",
          "; arguments ignored: /S \"/a b\"; user ",
          "; elevated: ", "; preview: nothing is changed"})
        EXPECT_NE(start.find(part), std::string::npos) << part << " in " << start;
    EXPECT_EQ(log.lines[1].word, "end");
    EXPECT_EQ(log.lines[1].text.find("exit status 0; "), 0u);
    EXPECT_NE(log.lines[1].text.find("; 0 keys would be removed"), std::string::npos);

    EXPECT_EQ(log.lines[2].word, "start");
    EXPECT_NE(log.lines[2].text.find("; arguments ignored: none; "), std::string::npos);
    EXPECT_EQ(log.lines[2].text.find("preview"), std::string::npos);
    EXPECT_EQ(log.lines[3].word, "failure");
    EXPECT_NE(log.lines[3].text.find(" at "), std::string::npos);
    // After the message comes where the report went, here the error box.
    EXPECT_EQ(log.lines[3].text.substr(log.lines[3].text.find(". File")),
              ". File not found. -- to the error box");
    EXPECT_EQ(log.lines[3].text.find("Exception EInOutError in module "), 0u);
    EXPECT_EQ(log.lines[4].text.find("exit status 1; "), 0u);
}

TEST_F(RunLogTest, TheSwitchesSayWhereTheyCameFrom)
{
    // Soft holds a number, TXT a word that is not one, and All is missing, so each kind of switch
    // line appears once.
    dir.Write("config.ini", "[Config]\r\nSoft=0\r\nTXT=yes\r\n");
    const std::string path = Path("run.log");
    RunLog.Open(Wide(path), false);
    TIniFile found(Wide(Path("config.ini")));
    EXPECT_FALSE(found.ReadBool("Config", "Soft", true));
    EXPECT_TRUE(found.ReadBool("Config", "TXT", true));
    EXPECT_FALSE(found.ReadBool("Config", "All", false));
    TIniFile missing(Wide(Path("none.ini")));
    EXPECT_TRUE(missing.ReadBool("Config", "IEForm", true));
    RunLog.Close();
    std::vector<std::string> lines;
    for (const LogLine& line : ReadLogFile(path).lines)
        lines.push_back(line.word + "\t" + line.text);
    // Each file logs whether it was found. Each read then logs the value used and whether it came
    // from the file or the default, with the reason when the text is not a number.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "config\t" + Path("config.ini") + ": found",
                         "switch\tSoft=0 from config.ini",
                         "switch\tTXT=1 by default (\"yes\" is not a number)",
                         "switch\tAll=0 by default",
                         "config\t" + Path("none.ini") + ": not found",
                         "switch\tIEForm=1 by default",
                     }));
}

TEST_F(RunLogTest, AScriptsListLogsItsFirstQuietLinesAndCountsTheRest)
{
    const std::string path = Path("run.log");
    RunLog.Open(Wide(path), false);
    // Between ListOpened and ListClosed, WritesQuietLine says whether the next quiet line will
    // still be written.
    RunLog.ListOpened(L"C:\\w\\Scripts\\Scripts.ini");
    // 150 absent entries are offered; the count below shows that 100 of them are written.
    for (int i = 0; i < 150; ++i)
        if (RunLog.WritesQuietLine())
            RunLog.Absent("HKCU\\MenuExt\\" + std::to_string(i + 1) + ".x", ERROR_FILE_NOT_FOUND);
    // A removal is not a quiet line: it is written even though the quiet lines are used up.
    RunLog.Removal("HKCU\\MenuExt\\151.y", TRunLog::Tally{1, 0, 0, "", ""});
    RunLog.ListClosed(303);
    EXPECT_TRUE(RunLog.WritesQuietLine()) << "outside the list every line is written";
    RunLog.Absent("HKU\\.DEFAULT\\Software\\Zorvik\\Mervane", ERROR_FILE_NOT_FOUND);
    RunLog.Close();
    const LogFile log = ReadLogFile(path);
    std::size_t absent = 0;
    for (const LogLine& line : log.lines)
        absent += line.word == "absent";
    // 100 from inside the list and the one written after ListClosed.
    EXPECT_EQ(absent, 101u);
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[log.lines.size() - 3].text, "HKCU\\MenuExt\\151.y: 1 key");
    EXPECT_EQ(log.lines[log.lines.size() - 2].text,
              "C:\\w\\Scripts\\Scripts.ini: 151 records read; 50 more absent or skipped entries "
              "not logged");
    EXPECT_EQ(log.lines.back().text, "HKU\\.DEFAULT\\Software\\Zorvik\\Mervane");
}

} // namespace
