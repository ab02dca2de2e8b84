/*
 * Tests TTextFile, a line reader that raises EInOutError, and InOutErrorMessage, which turns I/O
 * error codes into text. InOutErrorOf runs an operation and turns what it raises into a code and
 * message pair, so each failure is checked in one expectation. It also checks that the raised
 * object reports EInOutError as its class name.
 */
#include "TextFile.h"

#include "Exceptions.h"
#include "InOutMessages.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The error number and message that op raises, or (0, "") when it raises none.
std::pair<int, std::string> InOutErrorOf(const std::function<void()>& op)
{
    try {
        op();
    } catch (const EInOutError& e) {
        // The class name is checked as well as the type caught, because a subclass would also land
        // in this handler.
        EXPECT_STREQ(e.ClassName(), "EInOutError");
        return {e.ErrorCode(), e.Message()};
    }
    return {0, ""};
}

TEST(InOutMessagesTest, NamesTheKnownErrorsAndNumbersTheRest)
{
    // Known codes map to fixed texts; any other code, 0 among them, reads "I/O error" followed by
    // the number.
    const std::pair<int, const char*> table[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {32, "I/O error 32"},
        {103, "I/O error 103"},
        {0, "I/O error 0"},
    };
    for (const auto& [code, message] : table)
        EXPECT_EQ(InOutErrorMessage(code), message) << code;
}

TEST(TextFileTest, ReadsLinesUntilTheEnd)
{
    TempDir dir;
    // A CR LF, a bare LF and no final line end: each still makes one line, with the ending
    // removed.
    dir.Write("list.ini", "A\r\nx\nB");
    TTextFile file;
    file.Open(dir.Path() + "\\list.ini");
    std::vector<std::string> lines;
    while (!file.Eof())
        lines.push_back(file.ReadLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"A", "x", "B"}));
    // Reading past the end returns an empty line rather than raising.
    EXPECT_EQ(file.ReadLine(), "");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

TEST(TextFileTest, ReportsWhyTheFileCannotBeOpened)
{
    TempDir dir;
    TTextFile file;
    // With the folder missing the code is 3; once the folder exists but the file does not, it is
    // 2.
    EXPECT_EQ(InOutErrorOf([&] { file.Open(dir.Path() + "\\Scripts\\Scripts.ini"); }),
              std::make_pair(3, std::string("Invalid filename")));
    // Writing another file in Scripts makes the folder exist.
    dir.Write("Scripts\\other.ini", "");
    EXPECT_EQ(InOutErrorOf([&] { file.Open(dir.Path() + "\\Scripts\\Scripts.ini"); }),
              std::make_pair(2, std::string("File not found")));
    EXPECT_FALSE(file.IsOpen());
}

TEST(TextFileTest, SharesWithReadersButNotWithWriters)
{
    TempDir dir;
    dir.Write("list.ini", "A\n");
    std::string path = dir.Path() + "\\list.ini";
    TTextFile file;
    {
        // Another reader that allows reading does not stop TTextFile's open.
        UniqueFile reader(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_EQ(InOutErrorOf([&] { file.Open(path); }).first, 0);
        EXPECT_EQ(file.ReadLine(), "A");
        file.Close();
    }
    // A writer that shares both reading and writing does stop it: the open raises the system's
    // sharing violation, 32, so TTextFile does not share with writers.
    UniqueFile writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(InOutErrorOf([&] { file.Open(path); }),
              std::make_pair(32, std::string("I/O error 32")));
}

TEST(TextFileTest, OperationsOnAClosedFileFail)
{
    TTextFile file;
    // Each operation on a file that was never opened raises code 103.
    EXPECT_EQ(InOutErrorOf([&] { file.Eof(); }).first, 103);
    EXPECT_EQ(InOutErrorOf([&] { file.ReadLine(); }).first, 103);
    EXPECT_EQ(InOutErrorOf([&] { file.Close(); }).first, 103);
}

} // namespace
