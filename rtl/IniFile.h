#pragma once

#include <cstdint>
#include <string>

// An initialisation file read through the system's private-profile functions, by
// its path in UTF-16 (any folder name, any length: see ProfilePath). Creating one
// only stores the path; nothing is ever written to the file.
class TIniFile {
  public:
    explicit TIniFile(std::wstring fileName) : fileName_(std::move(fileName)) {}

    const std::wstring& FileName() const { return fileName_; }

    // The value text of key ident in section, as the system returns it (empty when
    // the file, section or key is missing) in the ANSI code page, as the 8-bit call
    // returns it; at most 2047 characters.
    std::string ReadString(const std::string& section, const std::string& ident) const;

    // The value as a signed 32-bit integer, or defaultValue when it does not parse.
    std::int32_t ReadInteger(const std::string& section, const std::string& ident,
                             std::int32_t defaultValue) const;

    // A switch: on when the value is a non-zero integer, defaultValue when it is no
    // integer. Every call reads the file anew. The run's log gets the switch, and
    // before the first one the file's path and whether it was found.
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;

  private:
    std::wstring fileName_;
    mutable bool logged_ = false;
};
