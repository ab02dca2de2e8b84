#include "Paths.h"

#include "Handle.h"
#include "IniFile.h"
#include "TempDir.h"
#include "TextFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

TEST(PathsTest, ExtendedLengthPathOnlyForPathsTheSystemWouldRefuse)
{
    // "C:\" plus 255 characters is 258 long and stays as it is. Plus 257 it is 260, MAX_PATH, and
    // switches. The extended form is normalised: doubled separators and the . and .. segments are
    // resolved, a server share becomes \\?\UNC\..., and a path already in that form is kept.
    const std::wstring longName(300, L'x');
    // (path, the form the file calls get)
    const std::pair<std::wstring, std::wstring> table[] = {
        // short paths stay as they are, a drive root's doubled backslash too
        {L"C:\\\\Scripts\\Scripts.ini", L"C:\\\\Scripts\\Scripts.ini"},
        {L"C:\\w\\Scripts\\Scripts.ini", L"C:\\w\\Scripts\\Scripts.ini"},
        {L"C:\\" + std::wstring(255, L'y'), L"C:\\" + std::wstring(255, L'y')},
        // from MAX_PATH characters on, the normalised \\?\ form
        {L"C:\\" + std::wstring(257, L'y'), L"\\\\?\\C:\\" + std::wstring(257, L'y')},
        {L"C:\\a\\\\" + longName, L"\\\\?\\C:\\a\\" + longName},
        {L"C:\\a\\.\\b\\..\\" + longName, L"\\\\?\\C:\\a\\" + longName},
        {L"\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + longName},
        {L"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + longName},
    };
    for (const auto& [path, expected] : table)
        EXPECT_EQ(ExtendedLengthPath(path), expected) << path.size();
}

// A folder path under root that is longer than MAX_PATH, created.
std::wstring CreateLongFolder(const std::wstring& root, std::vector<std::wstring>& created)
{
    std::wstring folder = root;
    // Adds 50-character folder names until the path is 20 past MAX_PATH. Each folder is created
    // through the extended form, and each is recorded in created so the caller can remove them in
    // reverse.
    while (folder.size() < MAX_PATH + 20) {
        folder += L"\\" + std::wstring(50, L'd');
        created.push_back(folder);
        EXPECT_TRUE(CreateDirectoryW(ExtendedLengthPath(folder).c_str(), nullptr));
    }
    return folder;
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // ASSERT_TRUE returns from this void helper on failure, so a file that fails to open is never
    // written to.
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

TEST(PathsTest, ReadsConfigurationAndListsPastMaxPath)
{
    TempDir dir;
    std::vector<std::wstring> created;
    std::wstring folder = CreateLongFolder(AnsiToWide(dir.Path()), created);
    std::wstring ini = folder + L"\\config.ini";
    std::wstring list = folder + L"\\Scripts.ini";
    WriteFile(ini, "[Config]\r\nSoft=$FF\r\n");
    WriteFile(list, "A\r\nx\r\n");

    std::wstring profile = ProfilePath(ini);
    // ProfilePath must map the deep ini path to something shorter than MAX_PATH. TIniFile must
    // still find the value through it, and ReadInteger reads "$FF" as hex 255.
    EXPECT_LT(profile.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(TIniFile(ini).ReadString("Config", "Soft"), "$FF");
    EXPECT_EQ(TIniFile(ini).ReadInteger("Config", "Soft", 0), 255);

    TTextFile file;
    file.Open(list);
    EXPECT_EQ(file.ReadLine(), "A");
    file.Close();

    EXPECT_TRUE(DeleteFileW(ExtendedLengthPath(ini).c_str()));
    EXPECT_TRUE(DeleteFileW(ExtendedLengthPath(list).c_str()));
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        EXPECT_TRUE(RemoveDirectoryW(ExtendedLengthPath(*it).c_str()));
}

TEST(PathsTest, ReadsSwitchTextsInTheAnsiCodePage)
{
    // Stored as UTF-16 with its mark, given back as the 8-bit call gives it: the
    // code page's bytes, a look-alike or "?" for what it cannot spell.
    TempDir dir;
    std::wstring ini = AnsiToWide(dir.Path()) + L"\\config.ini";
    std::wstring text = L"\xFEFF[Config]\r\nA=caf\xE9\r\nB=\x0100\x4E00\r\n";
    // The file's content is the wide string's raw UTF-16 bytes, two per character, with the
    // byte-order mark first.
    WriteFile(ini, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    char expectedB[8] = {};
    BOOL usedDefault = FALSE;
    // The expected bytes for B come from WideCharToMultiByte on the same two characters with
    // CP_ACP, so the test holds whatever the machine's code page is. length keeps only the bytes
    // the call wrote into the zeroed buffer.
    int length = WideCharToMultiByte(CP_ACP, 0, L"\x0100\x4E00", 2, expectedB, sizeof expectedB,
                                     nullptr, &usedDefault);
    TIniFile config(ini);
    EXPECT_EQ(config.ReadString("Config", "A"), WideToAnsi(L"caf\xE9", 4));
    EXPECT_EQ(config.ReadString("Config", "B"), std::string(expectedB, length));
}

} // namespace
