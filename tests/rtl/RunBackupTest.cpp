/*
 * Tests the backup file that a run appends registry-export text to. RunBackup.Open checks an
 * existing file or creates a new one with the header, Text() gathers wide text, Write and Flush
 * append it and Close ends the file, all through the AppendFiles function table that the tests
 * swap to stage a failing disk or a link. RunBackup, RunLog and AppendFiles are global and shared
 * by every test, so the fixture resets them after each one. The last tests go through
 * RunApplication to check that a backup that cannot be opened stops the run before its step, and
 * how the log names the backup.
 */
#include "RunBackup.h"

#include "AppendFile.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "LinkingFileSystem.h"
#include "LogLines.h"
#include "Paths.h"
#include "RefusedFiles.h"
#include "RunLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The registry file's header as the file's bytes.
const std::string
    Header("\xFF\xFEW\0i\0n\0d\0o\0w\0s\0 \0R\0e\0g\0i\0s\0t\0r\0y\0 \0E\0d\0i\0t\0o\0r\0 "
           "\0V\0e\0r\0s\0i\0o\0n\0 \0\x35\0.\0\x30\0\x30\0\r\0\n\0",
           78);

// ASCII text as UTF-16 bytes.
std::string Utf16(const std::string& text)
{
    // Each character is followed by a zero byte, giving little-endian UTF-16 for ASCII: "AB"
    // becomes "A\0B\0", four bytes.
    std::string bytes;
    for (char c : text)
        bytes.append(1, c).append(1, '\0');
    return bytes;
}

// The destructor closes both global files and restores the real file functions, so a test that
// fails midway leaves no open file or staged function for the next test.
class RunBackupTest : public ::testing::Test {
  protected:
    ~RunBackupTest() override
    {
        RunBackup.Close();
        RunLog.Close();
        AppendFiles = AppendFileApi();
    }

    std::string Path(const std::string& name) const { return dir.Path() + "\\" + name; }

    // The message of the failure that opening the backup at path raises ("" for none).
    static std::string Refusal(const std::string& path)
    {
        // Only EInOutError is caught: any other exception leaves the helper and fails the test.
        try {
            RunBackup.Open(AnsiToWide(path));
        } catch (const EInOutError& e) {
            return e.Message();
        }
        return "";
    }

    TempDir dir;
};

TEST_F(RunBackupTest, ANewFileStartsWithTheHeaderAndASecondRunAppendsUnderIt)
{
    const std::string path = Path("backup.reg");
    RunBackup.Open(AnsiToWide(path));
    EXPECT_TRUE(RunBackup.Active());
    EXPECT_EQ(RunBackup.Name(), AnsiToWide(path));
    // The header is there at once, before any key.
    EXPECT_EQ(ReadWholeFile(path), Header + Utf16("\r\n"));
    // Text() is only a buffer: nothing reaches the file until Write, Flush or Close.
    RunBackup.Text() += L"[HKEY_CURRENT_USER\\A]\r\n\r\n";
    RunBackup.Write();
    // This text is added after the last Write and still ends up in the file, so Close writes out
    // whatever is pending.
    RunBackup.Text() += L"[HKEY_CURRENT_USER\\B]\r\n\r\n";
    RunBackup.Close();
    EXPECT_FALSE(RunBackup.Active());
    // Reopening an existing file writes no second header: the expected content has one header and
    // one empty line, followed by all three keys.
    RunBackup.Open(AnsiToWide(path));
    RunBackup.Text() += L"[HKEY_USERS\\C]\r\n\r\n";
    RunBackup.Close();
    EXPECT_EQ(ReadWholeFile(path),
              Header + Utf16("\r\n[HKEY_CURRENT_USER\\A]\r\n\r\n[HKEY_CURRENT_USER\\B]\r\n\r\n"
                             "[HKEY_USERS\\C]\r\n\r\n"));
}

// A file that already has a header gets only the new text appended, with no empty line added,
// unlike a new file, which gets Header followed by an empty line.
TEST_F(RunBackupTest, AppendsToAFileThatBeginsAsARegistryFile)
{
    // As the registry editor exports it, and a header alone without its empty line.
    for (const std::string& start :
         {Header + Utf16("\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=dword:00000001\r\n\r\n"), Header}) {
        dir.Write("exported.reg", start);
        RunBackup.Open(AnsiToWide(Path("exported.reg")));
        RunBackup.Text() += L"[HKEY_CURRENT_USER\\Y]\r\n\r\n";
        RunBackup.Close();
        EXPECT_EQ(ReadWholeFile(Path("exported.reg")),
                  start + Utf16("[HKEY_CURRENT_USER\\Y]\r\n\r\n"));
    }
}

TEST_F(RunBackupTest, RefusesAnyOtherFileAndLeavesItAsItWas)
{
    const std::string notRegistryFile = "it exists and does not begin with \"Windows Registry "
                                        "Editor Version 5.00\" in UTF-16";
    // Header is 78 bytes and its closing line end in UTF-16 takes 4, so Header.substr(0, 74) is
    // the header text without its line end.
    const struct {
        std::string name;
        std::string bytes;
    } files[] = {
        {"empty.reg", ""},
        {"utf8.reg", "Windows Registry Editor Version 5.00\r\n\r\n"},
        {"no mark.reg", Header.substr(2)},
        {"version 4.reg", Utf16("\xFF\xFEREGEDIT4\r\n\r\n").substr(0, 2) + Utf16("REGEDIT4\r\n")},
        {"lf.reg", Header.substr(0, 74) + Utf16("\n\n")},
        {"no line end.reg", Header.substr(0, 74)},
        {"upper case.reg", Header.substr(0, 2) + Utf16("WINDOWS REGISTRY EDITOR VERSION 5.00\r\n")},
        {"big endian.reg", "\xFE\xFF" + Utf16("Windows").substr(1)},
        {"a log.reg", "\xEF\xBB\xBF"
                      "2024-01-01 00:00:00.000\tstart\tx\r\n"},
    };
    // Every refused file gets the same message and keeps its bytes, so a refusal never writes
    // anything.
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        dir.Write(f.name, f.bytes);
        const std::string message = Refusal(Path(f.name));
        EXPECT_EQ(message, "Cannot open the backup \"" + Path(f.name) + "\": " + notRegistryFile);
        EXPECT_FALSE(RunBackup.Active());
        EXPECT_EQ(ReadWholeFile(Path(f.name)), f.bytes);
    }
}

TEST_F(RunBackupTest, OpensByTheLogsRule)
{
    // RefusedFiles stages the files that the log's own opening rules refuse, and each refusal
    // message must contain that case's reason.
    for (const RefusedFile& c : RefusedFiles(dir, "reg", Header)) {
        SCOPED_TRACE(c.path);
        const std::string message = Refusal(c.path);
        EXPECT_EQ(message.find("Cannot open the backup \"" + c.path + "\": "), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_FALSE(RunBackup.Active());
    }
    // The linked file keeps exactly its Header bytes, so refusing it wrote nothing through it.
    EXPECT_EQ(ReadWholeFile(Path("linked.reg")), Header);
}

TEST_F(RunBackupTest, OnlyAppendsAndNeverWritesThroughAReparsePoint)
{
    // Wine cannot tell a symbolic link from a file: the file system is staged.
    dir.Write("link.reg", Header);
    // Only opening and the file-information query are staged; LinkingFileSystem records the flags,
    // access and disposition that the open asked for.
    AppendFiles.CreateFileW = LinkingFileSystem::CreateFileW;
    AppendFiles.GetFileInformationByHandle = LinkingFileSystem::GetFileInformationByHandle;
    const std::string message = Refusal(Path("link.reg"));
    EXPECT_NE(message.find("it is a link (a reparse point)"), std::string::npos) << message;
    EXPECT_EQ(ReadWholeFile(Path("link.reg")), Header);
    // Opened as the link itself, to read its start and append only, created when missing.
    EXPECT_TRUE(LinkingFileSystem::flags & FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_TRUE(LinkingFileSystem::access & FILE_APPEND_DATA);
    EXPECT_TRUE(LinkingFileSystem::access & FILE_READ_DATA);
    // Without write access, only appending is possible, so bytes already in the file cannot be
    // overwritten.
    EXPECT_FALSE(LinkingFileSystem::access & FILE_WRITE_DATA);
    EXPECT_EQ(LinkingFileSystem::disposition, static_cast<DWORD>(OPEN_ALWAYS));
}

// A disk with no room left.
BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    // Reports that nothing was written, with the error code that the expected message quotes.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A disk that takes part of a write.
BOOL WINAPI ShortWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED)
{
    // Half of the data is written and success is returned, yet the test expects the same disk-full
    // message, so a short count counts as a failure.
    return ::WriteFile(file, data, size / 2, written, nullptr);
}

TEST_F(RunBackupTest, AWriteThatFailsRaisesThenAndEveryTimeAfter)
{
    for (auto write : {FailingWrite, ShortWrite}) {
        dir.Write("full.reg", Header);
        RunBackup.Open(AnsiToWide(Path("full.reg")));
        AppendFiles.WriteFile = write;
        const std::string expected = "Cannot write to the backup \"" + Path("full.reg") +
                                     "\": " + TRunLog::SystemMessage(ERROR_DISK_FULL);
        RunBackup.Text() += L"[HKEY_CURRENT_USER\\A]\r\n\r\n";
        // A second Write after a failure raises the same message again, even though the first one
        // already failed.
        for (int time = 0; time < 2; ++time) {
            try {
                RunBackup.Write();
                ADD_FAILURE() << "nothing raised";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.Message(), expected);
            }
        }
        // A step's end raises nothing.
        RunBackup.Flush();
        RunBackup.Close();
        // The real functions come back before the next pass opens the file again.
        AppendFiles = AppendFileApi();
    }
}

// Counts the calls that put a file on disk.
struct CountingFlush {
    static inline int calls = 0;
    static BOOL WINAPI FlushFileBuffers(HANDLE file)
    {
        ++calls;
        // Counts the call, then forwards it, so the data still reaches the disk.
        return ::FlushFileBuffers(file);
    }
};

TEST_F(RunBackupTest, AStepsEndPutsWhatWasWrittenOnDisk)
{
    AppendFiles.FlushFileBuffers = CountingFlush::FlushFileBuffers;
    CountingFlush::calls = 0;
    RunBackup.Open(AnsiToWide(Path("b.reg")));
    RunBackup.Flush();
    // Open writes the header, but it goes to disk only at the first Flush; a Flush with nothing
    // new, and a Close after a Flush, call FlushFileBuffers no more.
    EXPECT_EQ(CountingFlush::calls, 1) << "the header";
    RunBackup.Flush();
    EXPECT_EQ(CountingFlush::calls, 1) << "nothing new";
    RunBackup.Text() += L"[HKEY_USERS\\A]\r\n\r\n";
    RunBackup.Flush();
    EXPECT_EQ(CountingFlush::calls, 2);
    EXPECT_EQ(ReadWholeFile(Path("b.reg")), Header + Utf16("\r\n[HKEY_USERS\\A]\r\n\r\n"));
    RunBackup.Close();
    EXPECT_EQ(CountingFlush::calls, 2);
}

std::wstring Command(const std::string& arguments)
{
    // A quoted program path followed by the given arguments, as a command line.
    return AnsiToWide("\"C:\\app\\cleaner.exe\" " + arguments);
}

TEST_F(RunBackupTest, ABackupThatCannotBeOpenedStopsTheRunBeforeItStarts)
{
    // Static, so the lambda can set it without a capture and still convert to the callback type.
    static bool ran;
    dir.Write("notes.reg", "my notes");
    // The three cases are a folder that does not exist, an existing file that is not a registry
    // file, and an empty path; each must exit with status 1 before the step runs.
    for (const std::string& path : {Path("no folder\\x.reg"), Path("notes.reg"), std::string()}) {
        SCOPED_TRACE(path);
        ran = false;
        const std::string log = Path("run.log");
        DeleteFileA(log.c_str());
        EXPECT_EQ(RunApplication([] { ran = true; },
                                 Command("\"/BACKUP=" + path + "\" \"/LOG=" + log + "\"")),
                  1);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(RunBackup.Active());
        EXPECT_FALSE(RunLog.Active());
        const LogFile lines = ReadLogFile(log);
        // Exactly three lines, start, failure and exit, show that the run stopped before the step
        // was ever reached.
        ASSERT_EQ(lines.lines.size(), 3u);
        EXPECT_EQ(lines.lines[0].word, "start");
        EXPECT_EQ(lines.lines[1].word, "failure");
        EXPECT_NE(lines.lines[1].text.find(". Cannot open the backup \"" + path + "\": "),
                  std::string::npos)
            << lines.lines[1].text;
        EXPECT_EQ(lines.lines[2].text.find("exit status 1; "), 0u);
    }
    EXPECT_EQ(ReadWholeFile(Path("notes.reg")), "my notes");
}

TEST_F(RunBackupTest, TheLogsFirstLineNamesTheBackupByItsFullPath)
{
    const std::string log = Path("run.log");
    // Relative names on the command line resolve against the temporary folder, and the log must
    // still show the full path.
    CurrentDirectory here(dir.Path());
    EXPECT_EQ(RunApplication([] {}, Command("/BACKUP=b.reg /LOG=run.log /WHATIF")), 0);
    // The second run, without /BACKUP, appends to the same log, so lines[2] is its start line and
    // must not mention any backup.
    EXPECT_EQ(RunApplication([] {}, Command("/LOG=run.log")), 0);
    const LogFile lines = ReadLogFile(log);
    ASSERT_EQ(lines.lines.size(), 4u);
    const std::string& start = lines.lines[0].text;
    EXPECT_NE(start.find("; elevated: "), std::string::npos) << start;
    EXPECT_EQ(start.substr(start.find("; backup: ")),
              "; backup: " + Path("b.reg") + "; preview: nothing is changed");
    EXPECT_EQ(lines.lines[2].text.find("; backup"), std::string::npos) << lines.lines[2].text;
    // Even a preview with /WHATIF creates the backup with its header.
    EXPECT_EQ(ReadWholeFile(Path("b.reg")), Header + Utf16("\r\n"));
}

TEST_F(RunBackupTest, APlainBackupGoesToTheTemporaryFolder)
{
    // GetTempPathW takes the folder from TMP.
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    // The value must fit in saved whole, so that TMP can be restored to exactly what it was.
    ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
    SetEnvironmentVariableW(L"TMP", AnsiToWide(dir.Path()).c_str());
    const int status = RunApplication([] {}, Command("-backup /LOG=" + Path("run.log")));
    // TMP is restored before any check, so a failing check cannot leave it pointing at the
    // temporary folder.
    SetEnvironmentVariableW(L"TMP", saved);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadWholeFile(Path("cleaner-backup.reg")), Header + Utf16("\r\n"));
    const LogFile lines = ReadLogFile(Path("run.log"));
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_NE(lines.lines[0].text.find("; backup: " + Path("cleaner-backup.reg")),
              std::string::npos)
        << lines.lines[0].text;
}

} // namespace
