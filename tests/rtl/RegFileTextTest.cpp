/*
 * Tests the pieces that write registry data as .reg file text: the header, root names, key lines,
 * one line per value by type, long hex lines wrapped over several lines, and a comment for a link.
 * Value cases go through ValueText, which appends one value to an empty string, so each expected
 * line is compared whole with its CR LF. Bytes builds the little-endian UTF-16 data a string value
 * holds, so cases can give strings as text.
 */
#include "RegFileText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The bytes of wide text as the registry holds it (UTF-16, little-endian), with
// the terminating NUL when terminated.
std::string Bytes(const std::wstring& text, bool terminated = true)
{
    // Each wchar_t goes low byte first, then bits 8 to 15. For example, L"ab" terminated gives 61
    // 00 62 00 00 00.
    std::string bytes;
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}

std::wstring ValueText(const std::wstring& name, DWORD type, const std::string& data)
{
    std::wstring text;
    AppendRegValue(text, name.data(), name.size(), type, reinterpret_cast<const BYTE*>(data.data()),
                   data.size());
    return text;
}

TEST(RegFileTextTest, BeginsWithTheMarkAndTheEditorsFirstLine)
{
    std::wstring text;
    AppendRegFileHeader(text);
    EXPECT_EQ(text, L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n");
    EXPECT_EQ(std::wstring(RegFileMark, RegFileMarkLength),
              L"\xFEFFWindows Registry Editor Version 5.00\r\n");
}

TEST(RegFileTextTest, NamesTheRootsInFull)
{
    EXPECT_STREQ(RegFileRootName(HKEY_CLASSES_ROOT), L"HKEY_CLASSES_ROOT");
    EXPECT_STREQ(RegFileRootName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER");
    EXPECT_STREQ(RegFileRootName(HKEY_USERS), L"HKEY_USERS");
    EXPECT_STREQ(RegFileRootName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
    // RegFileRootName covers four roots and gives nullptr for HKEY_CURRENT_CONFIG.
    EXPECT_EQ(RegFileRootName(HKEY_CURRENT_CONFIG), nullptr);
}

TEST(RegFileTextTest, WritesAKeyAsItsPathInBracketsAndEndsItWithAnEmptyLine)
{
    std::wstring text;
    // The key path goes between brackets unchanged, non-ASCII and surrogate pairs included.
    // AppendRegKeyEnd adds only the empty line after the key's values.
    AppendRegKey(text, L"HKEY_CLASSES_ROOT\\exefile\\shell\\CODERTF \x0100\xD83D\xDE00");
    // The four data bytes are UTF-16 "x" and its terminating NUL, and the empty name is written as
    // @.
    AppendRegValue(text, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>("x\0\0\0"), 4);
    AppendRegKeyEnd(text);
    EXPECT_EQ(text, L"[HKEY_CLASSES_ROOT\\exefile\\shell\\CODERTF \x0100\xD83D\xDE00]\r\n"
                    L"@=\"x\"\r\n"
                    L"\r\n");
}

TEST(RegFileTextTest, TellsTheNamesTheFormatCannotCarry)
{
    const struct {
        std::wstring name;
        bool carried;
    } cases[] = {
        {L"", true},      {L"Code Soft \\\"x\" \x0100", true}, {L"a\rb", false},
        {L"a\nb", false}, {std::wstring(L"a\0b", 3), false},   {L"\r", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(RegFileName(c.name.data(), c.name.size()), c.carried);
    }
}

// The rows below fix each type's rules. Only the empty name becomes a bare @, so a name "@" is
// quoted. A string is written as text only when its data ends in its only NUL, so unterminated,
// odd-length or CR-holding data goes out as hex(1). A DWORD of exactly four bytes reads
// little-endian, so 78 56 34 12 gives dword:12345678. The type number after hex is unpadded
// lower-case hex: REG_QWORD gives hex(b), and 0x12ABC gives hex(12abc). Empty data leaves nothing
// after the colon.
TEST(RegFileTextTest, WritesEachValueByTheRulesOfItsType)
{
    const struct {
        std::wstring name;
        DWORD type;
        std::string data;
        std::wstring line;
    } cases[] = {
        // names: the default value as @, any other quoted with \ and " escaped
        {L"", REG_SZ, Bytes(L"abc"), L"@=\"abc\""},
        {L"v", REG_SZ, Bytes(L""), L"\"v\"=\"\""},
        {L"a\\b\"c", REG_SZ, Bytes(L"C:\\x \"q\" \\"),
         L"\"a\\\\b\\\"c\"=\"C:\\\\x \\\"q\\\" \\\\\""},
        {L"@", REG_DWORD, std::string("\x01\0\0\0", 4), L"\"@\"=dword:00000001"},
        {L"\x0101 \xD83D\xDE00", REG_SZ, Bytes(L"\x0100\xD83D\xDE00 \x20AC"),
         L"\"\x0101 \xD83D\xDE00\"=\"\x0100\xD83D\xDE00 \x20AC\""},
        // a string shown as text only when it ends in its only NUL and holds no CR or LF
        {L"s", REG_SZ, Bytes(L"ab", false), L"\"s\"=hex(1):61,00,62,00"},
        {L"s", REG_SZ, Bytes(std::wstring(L"a\0", 2)), L"\"s\"=hex(1):61,00,00,00,00,00"},
        {L"s", REG_SZ, Bytes(std::wstring(L"a\0b", 3)), L"\"s\"=hex(1):61,00,00,00,62,00,00,00"},
        {L"s", REG_SZ, Bytes(L"a\rb"), L"\"s\"=hex(1):61,00,0d,00,62,00,00,00"},
        {L"s", REG_SZ, Bytes(L"a\nb"), L"\"s\"=hex(1):61,00,0a,00,62,00,00,00"},
        {L"s", REG_SZ, std::string("a\0\0", 3), L"\"s\"=hex(1):61,00,00"},
        {L"s", REG_SZ, std::string("\0", 1), L"\"s\"=hex(1):00"},
        {L"s", REG_SZ, "", L"\"s\"=hex(1):"},
        // a number of exactly four bytes as dword:, in lower case
        {L"d", REG_DWORD, std::string("\x78\x56\x34\x12", 4), L"\"d\"=dword:12345678"},
        {L"d", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4), L"\"d\"=dword:ffffffff"},
        {L"d", REG_DWORD, std::string("\x01\x02\x03", 3), L"\"d\"=hex(4):01,02,03"},
        {L"d", REG_DWORD, std::string("\x01\0\0\0\0\0\0\0", 8),
         L"\"d\"=hex(4):01,00,00,00,00,00,00,00"},
        {L"d", REG_DWORD, "", L"\"d\"=hex(4):"},
        // binary as hex:, every other type as hex(N):, N in lower-case hex
        {L"b", REG_BINARY, std::string("\xDE\xAD\x00\xBE\xEF", 5), L"\"b\"=hex:de,ad,00,be,ef"},
        {L"b", REG_BINARY, "", L"\"b\"=hex:"},
        {L"e", REG_EXPAND_SZ, Bytes(L"%x%"), L"\"e\"=hex(2):25,00,78,00,25,00,00,00"},
        {L"e", REG_EXPAND_SZ, std::string("%\0%", 3), L"\"e\"=hex(2):25,00,25"},
        {L"m", REG_MULTI_SZ, Bytes(std::wstring(L"a\0b\0", 4)),
         L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
        {L"q", REG_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8),
         L"\"q\"=hex(b):01,00,00,00,00,00,00,80"},
        {L"n", REG_NONE, std::string("\x01", 1), L"\"n\"=hex(0):01"},
        {L"n", REG_NONE, "", L"\"n\"=hex(0):"},
        {L"be", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4), L"\"be\"=hex(5):00,00,00,01"},
        {L"l", REG_LINK, Bytes(L"\\R", false), L"\"l\"=hex(6):5c,00,52,00"},
        {L"t", 0x12ABC, std::string("\x0A", 1), L"\"t\"=hex(12abc):0a"},
        {L"t", 0xFFFFFFFF, std::string("\x0A", 1), L"\"t\"=hex(ffffffff):0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(ValueText(c.name, c.type, c.data), c.line + L"\r\n");
    }
}

TEST(RegFileTextTest, ContinuesLongHexLinesAsTheEditorDoes)
{
    // The 60 bytes 00 to 3b wrap as follows. After the 8-character "x"=hex:, 23 bytes at three
    // characters each bring the line to 77, and the backslash makes 78. Continuations start with
    // two spaces and take 25 bytes to reach the same width, which leaves 12 bytes for the last
    // line, with no comma after the last byte.
    std::string data;
    for (int i = 0; i < 60; ++i)
        data += static_cast<char>(i);
    EXPECT_EQ(
        ValueText(L"x", REG_BINARY, data),
        L"\"x\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
        L"  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,\\\r\n"
        L"  30,31,32,33,34,35,36,37,38,39,3a,3b\r\n");
}

TEST(RegFileTextTest, HexLinesStayWithinEightyCharactersAndJoinToTheWholeData)
{
    // Every length of name and data up to a few lines: a line is continued once it
    // reaches 77 characters, so that a line stays within 80 unless its name alone
    // takes that room, and then it holds one byte at most; the lines joined again give every
    // byte once.
    for (std::size_t nameLength : {0, 1, 20, 66, 67, 68, 69, 70, 71, 75, 76, 77, 78, 100}) {
        for (std::size_t size = 0; size < 90; ++size) {
            SCOPED_TRACE(testing::Message() << nameLength << " " << size);
            const std::wstring name(nameLength, L'n');
            std::string data;
            std::wstring joined;
            for (std::size_t i = 0; i < size; ++i) {
                data += static_cast<char>(0xA0 + i % 16);
                // joined is the expected hex list with the wrapping undone. Byte 0xA0 + i % 16 is
                // written as "a" plus its low digit, with commas between bytes.
                joined += std::wstring(i == 0 ? L"" : L",") + L"a" +
                          std::wstring(1, L"0123456789abcdef"[i % 16]);
            }
            const std::wstring text = ValueText(name, REG_BINARY, data);
            const std::wstring head = (nameLength == 0 ? L"@" : L"\"" + name + L"\"") + L"=hex:";
            ASSERT_EQ(text.compare(0, head.size(), head), 0);
            ASSERT_GE(text.size(), 2u);
            ASSERT_EQ(text.substr(text.size() - 2), L"\r\n");
            std::wstring rest = text.substr(head.size(), text.size() - head.size() - 2);
            std::wstring whole;
            // The first line's indent is the head's length, and each continuation after it is
            // indented by two spaces. indent plus the line's length is therefore the line's full
            // width.
            for (std::size_t indent = head.size();; indent = 2) {
                const std::size_t end = rest.find(L"\r\n");
                const std::wstring line = rest.substr(0, end);
                // A one-byte last line is two characters, and a one-byte continued line is four,
                // the byte with ",\" after it. Only such a line may pass 80, and only when its
                // indent passes 73, where the name alone takes the room.
                const bool oneByte = line.size() <= (end == std::wstring::npos ? 2u : 4u);
                EXPECT_TRUE(indent + line.size() <= 80 || (indent > 73 && oneByte))
                    << indent + line.size() << " characters";
                if (end == std::wstring::npos) {
                    whole += line;
                    break;
                }
                // A continued line must already be 78 characters wide with its backslash, so no
                // line wraps before it must.
                EXPECT_GE(indent + line.size(), 78u) << "continued early";
                ASSERT_EQ(line.substr(line.size() - 2), L",\\");
                // Only the backslash is dropped. The comma stays, so the pieces join into one
                // comma-separated list.
                whole += line.substr(0, line.size() - 1);
                rest.erase(0, end + 2);
                ASSERT_EQ(rest.compare(0, 2, L"  "), 0);
                rest.erase(0, 2);
            }
            EXPECT_EQ(whole, joined);
        }
    }
}

TEST(RegFileTextTest, NamesALinkAndItsTargetInAComment)
{
    std::wstring text;
    // The target holds a non-ASCII character, a CR and 0x7F. The comment keeps the non-ASCII
    // character as it is and writes CR and 0x7F as <0x0D> and <0x7F>, so the comment stays on one
    // line. An empty line follows it.
    const std::wstring target = L"\\REGISTRY\\USER\\S-1-5-21\\Target \x0100\r\x7F";
    AppendRegLink(text, L"HKEY_CURRENT_USER\\Suite\\Link", target.data(), target.size());
    EXPECT_EQ(text, L"; [HKEY_CURRENT_USER\\Suite\\Link] was a link to "
                    L"\\REGISTRY\\USER\\S-1-5-21\\Target \x0100<0x0D><0x7F>; an import cannot "
                    L"make a link again\r\n"
                    L"\r\n");
}

} // namespace
