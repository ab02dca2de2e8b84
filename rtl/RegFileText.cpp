/*
 * Builds registry-file text by appending to a caller's wide string: the header, then for each key
 * its bracketed line, its values and an empty line, or a comment in place of a link. Value data
 * arrives as raw little-endian bytes. Strings and DWORDs are written readably only when their
 * bytes fit the format exactly; anything else is written as comma-separated hex, wrapped near a
 * fixed column. The functions keep no state of their own, so the caller calls them in the file's
 * order.
 */
#include "RegFileText.h"

const wchar_t RegFileMark[] = L"\xFEFFWindows Registry Editor Version 5.00\r\n";
// The count leaves out the array's terminating NUL, so appending RegFileMarkLength characters
// writes the mark without a terminator.
const std::size_t RegFileMarkLength = sizeof RegFileMark / sizeof RegFileMark[0] - 1;

namespace {

// A hex line is continued once it has reached this many characters, so that with
// its closing backslash it stays within 80.
const std::size_t HexLineLength = 77;

// How far the text's last line reaches.
std::size_t Column(const std::wstring& text)
{
    const std::size_t end = text.rfind(L'\n');
    // Without a line feed the whole text is one line; otherwise it is the count after the last LF,
    // e.g. "ab\r\ncd" gives 6 - 3 - 1 = 2.
    return end == std::wstring::npos ? text.size() : text.size() - end - 1;
}

// The character at index of little-endian UTF-16 data.
wchar_t CharacterAt(const BYTE* data, std::size_t index)
{
    // The two bytes are joined low byte first, so the data need not be aligned for wchar_t.
    return static_cast<wchar_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// A part of text quoted, with \ and " escaped; at(i) gives its characters.
template <class At> void AppendQuoted(std::wstring& text, std::size_t length, At at)
{
    text += L'"';
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = at(i);
        if (c == L'\\' || c == L'"')
            text += L'\\';
        text += c;
    }
    text += L'"';
}

void AppendHexDigits(std::wstring& text, unsigned long value, int digits)
{
    static const wchar_t Digits[] = L"0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += Digits[(value >> shift) & 0xF];
}

// Whether data is a string the file can show as text: a whole number of
// characters, the last the only NUL, no CR or LF.
bool PlainString(const BYTE* data, std::size_t size)
{
    if (size < sizeof(wchar_t) || size % sizeof(wchar_t) != 0)
        return false;
    const std::size_t length = size / sizeof(wchar_t);
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = CharacterAt(data, i);
        // The first test fails when a NUL appears before the last position or the last character
        // is not a NUL: the four bytes of "a\0" pass, those of "\0a" do not.
        if ((c == L'\0') != (i + 1 == length) || c == L'\r' || c == L'\n')
            return false;
    }
    return true;
}

} // namespace

void AppendRegFileHeader(std::wstring& text)
{
    text.append(RegFileMark, RegFileMarkLength).append(L"\r\n");
}

const wchar_t* RegFileRootName(HKEY root)
{
    if (root == HKEY_CLASSES_ROOT)
        return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER)
        return L"HKEY_CURRENT_USER";
    if (root == HKEY_USERS)
        return L"HKEY_USERS";
    if (root == HKEY_LOCAL_MACHINE)
        return L"HKEY_LOCAL_MACHINE";
    return nullptr;
}

bool RegFileName(const wchar_t* name, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] == L'\r' || name[i] == L'\n' || name[i] == L'\0')
            return false;
    return true;
}

void AppendRegKey(std::wstring& text, const std::wstring& path)
{
    text.append(1, L'[').append(path).append(L"]\r\n");
}

void AppendRegValue(std::wstring& text, const wchar_t* name, std::size_t nameLength, DWORD type,
                    const BYTE* data, std::size_t size)
{
    if (nameLength == 0)
        text += L'@';
    else
        AppendQuoted(text, nameLength, [name](std::size_t i) { return name[i]; });
    text += L'=';
    if (type == REG_SZ && PlainString(data, size)) {
        // The quoted length leaves out the final NUL, which PlainString has shown to be there.
        AppendQuoted(text, size / sizeof(wchar_t) - 1,
                     [data](std::size_t i) { return CharacterAt(data, i); });
        text.append(L"\r\n");
        return;
    }
    // Data of any other size falls through to hex(4):.
    if (type == REG_DWORD && size == 4) {
        text.append(L"dword:");
        AppendHexDigits(text,
                        static_cast<unsigned long>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                   (static_cast<unsigned long>(data[3]) << 24)),
                        8);
        text.append(L"\r\n");
        return;
    }
    if (type == REG_BINARY) {
        text.append(L"hex:");
    } else {
        text.append(L"hex(");
        int digits = 1;
        // Counts hex digits up to the highest nonzero one, with at least one: type 0x7 gives
        // hex(7), type 0x100 gives hex(100).
        while (digits < 8 && (type >> (digits * 4)) != 0)
            ++digits;
        AppendHexDigits(text, type, digits);
        text.append(L"):");
    }
    // The column starts where the name and prefix ended on the current line, so a long name leaves
    // less room on the first hex line.
    std::size_t column = Column(text);
    for (std::size_t i = 0; i < size; ++i) {
        AppendHexDigits(text, data[i], 2);
        column += 2;
        if (i + 1 == size)
            break;
        text += L',';
        ++column;
        // A line is only broken after a comma, so the last byte never gets a trailing comma or
        // backslash. The continuation line begins with two spaces, which is why the column
        // restarts at 2.
        if (column >= HexLineLength) {
            text.append(L"\\\r\n  ");
            column = 2;
        }
    }
    text.append(L"\r\n");
}

void AppendRegKeyEnd(std::wstring& text)
{
    text.append(L"\r\n");
}

void AppendRegLink(std::wstring& text, const std::wstring& path, const wchar_t* target,
                   std::size_t targetLength)
{
    text.append(L"; [").append(path).append(L"] was a link to ");
    for (std::size_t i = 0; i < targetLength; ++i) {
        // Only characters below 0x20 and 0x7F are escaped, and each of these fits in the two hex
        // digits written below.
        if (target[i] >= 0x20 && target[i] != 0x7F) {
            text += target[i];
            continue;
        }
        text.append(L"<0x");
        static const wchar_t Digits[] = L"0123456789ABCDEF";
        text += Digits[(target[i] >> 4) & 0xF];
        text += Digits[target[i] & 0xF];
        text += L'>';
    }
    text.append(L"; an import cannot make a link again\r\n\r\n");
}
