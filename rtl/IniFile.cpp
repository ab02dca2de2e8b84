/*
 * Reads values from an initialisation file through the wide private-profile call and narrows them
 * to the ANSI code page; ReadInteger and ReadBool parse what ReadString returns with
 * TryParseInt32. When the run's log is active, ReadBool reports every switch it reads, and before
 * the first switch of each object it logs the file's path and whether the file was found.
 */
#include "IniFile.h"

#include "IntText.h"
#include "Paths.h"
#include "RunLog.h"

#include <windows.h>

std::string TIniFile::ReadString(const std::string& section, const std::string& ident) const
{
    // What GetPrivateProfileStringA gives with a 2048-byte buffer: the value read
    // into as many characters, narrowed, at most 2047 bytes.
    const DWORD size = 2048;
    wchar_t buffer[size];
    DWORD length = GetPrivateProfileStringW(AnsiToWide(section).c_str(), AnsiToWide(ident).c_str(),
                                            L"", buffer, size, ProfilePath(fileName_).c_str());
    // The clamp keeps the length within the 2047 characters the buffer holds before its
    // terminator, whatever count the call returns.
    if (length >= size)
        length = size - 1;
    std::string text = WideToAnsi(buffer, length);
    // Narrowing can turn one UTF-16 character into two bytes in a double-byte code page, so the
    // text is cut again to 2047 bytes.
    if (text.size() >= size)
        text.resize(size - 1);
    return text;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                   std::int32_t defaultValue) const
{
    std::int32_t value = 0;
    return TryParseInt32(ReadString(section, ident), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident,
                        bool defaultValue) const
{
    const std::string text = ReadString(section, ident);
    std::int32_t value = 0;
    const bool parsed = TryParseInt32(text, value);
    const bool on = parsed ? value != 0 : defaultValue;
    if (RunLog.Active()) {
        // logged_ is mutable so that this const reader can record that the file line has been
        // logged once.
        if (!logged_) {
            const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(fileName_).c_str());
            // The file counts as found only when the path exists and is not a folder.
            RunLog.Config(fileName_, attributes != INVALID_FILE_ATTRIBUTES &&
                                         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
            logged_ = true;
        }
        RunLog.Switch(ident, on, parsed, text);
    }
    return on;
}
