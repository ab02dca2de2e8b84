#pragma once

#include <windows.h>

#include <string>

// Paths are taken from the system in UTF-16, so that a folder named in characters
// the ANSI code page cannot spell is found as it is, never as a look-alike. The
// program's own texts stay 8-bit.

// text in the ANSI code page, widened as the system's 8-bit calls widen it.
std::wstring AnsiToWide(const std::string& text);
// The ANSI code page's form of text, as the system's 8-bit calls narrow it.
std::string WideToAnsi(const wchar_t* text, std::size_t length);
// text in UTF-8.
std::string WideToUtf8(const wchar_t* text, std::size_t length);

// The full path of module (nullptr: the program), however long.
std::wstring ModuleFileName(HMODULE module);
// The working directory, however long; it ends in a backslash only at a root.
std::wstring CurrentDirectoryPath();
// The user's temporary folder (GetTempPathW), ending in a backslash.
std::wstring TempFolderPath();
// path made full, from the working directory when it is relative; empty when the
// system cannot make it full.
std::wstring FullPathName(const std::wstring& path);

// A path the file calls take whatever its length: path itself while it is shorter
// than MAX_PATH (so a doubled backslash at a drive root stays as it is), else its
// full form with the \\?\ prefix (\\?\UNC\ for a share).
std::wstring ExtendedLengthPath(const std::wstring& path);

// A path the private-profile calls take: they read at most MAX_PATH characters even
// from the \\?\ form. path itself while it is shorter than that, else the same file
// through its folder's short (8.3) name when that is short enough, else the
// \\?\ form for a system that reads long paths there.
std::wstring ProfilePath(const std::wstring& path);
