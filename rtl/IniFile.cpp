#include "IniFile.h"

#include "IntText.h"

#include <windows.h>

std::string TIniFile::ReadString(const std::string& section, const std::string& ident) const
{
    char buffer[2048];
    DWORD length = GetPrivateProfileStringA(section.c_str(), ident.c_str(), "", buffer,
                                            sizeof buffer, fileName_.c_str());
    if (length >= sizeof buffer)
        length = sizeof buffer - 1;
    return std::string(buffer, length);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                   std::int32_t defaultValue) const
{
    std::int32_t value = 0;
    return TryParseInt32(ReadString(section, ident), value) ? value : defaultValue;
}
