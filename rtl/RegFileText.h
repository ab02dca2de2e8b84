#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// The text of a registry file: the format the registry editor exports and that
// reg import and regedit /s read on every Windows from XP on. The text is UTF-16
// (written as it is held: little-endian), with CR LF line ends:
//
//   <byte-order mark>Windows Registry Editor Version 5.00
//   <empty line>
//   [HKEY_CURRENT_USER\Software\Suite]
//   @="default value"
//   "name"=dword:0000002a
//   <empty line>
//
// Each function appends to text. A key's path and a value's name must hold no CR,
// LF or NUL, which the format cannot carry (RegFileName tells).

// The mark and the first line, as the file's first bytes: what an existing file
// must begin with to be appended to.
extern const wchar_t RegFileMark[];
// The number of characters of RegFileMark.
extern const std::size_t RegFileMarkLength;

// The mark, the first line and the empty line after it: how a new file begins.
void AppendRegFileHeader(std::wstring& text);

// The full name of a root as the file writes it (HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_USERS, HKEY_LOCAL_MACHINE); null for any other key.
const wchar_t* RegFileRootName(HKEY root);

// Whether a key's or value's name can be carried: no CR, LF or NUL.
bool RegFileName(const wchar_t* name, std::size_t length);

// The line that opens a key: [path], path being the root's full name and the
// key's names, one backslash apart.
void AppendRegKey(std::wstring& text, const std::wstring& path);

// One value's line, or lines: the name as @ (the default value, an empty name) or
// quoted, and the data by its type:
//   REG_SZ              "text", when the data is a whole string that ends in its
//                       only NUL and holds no CR or LF; otherwise hex(1):
//   REG_DWORD           dword: and eight hex digits, when four bytes; else hex(4):
//   REG_BINARY          hex:
//   any other type N    hex(N):, N in hex
// A backslash or double quote in a name or a string is preceded by a backslash.
// Hex data is bytes as two lower-case hex digits separated by commas, continued
// on the next line after a comma and a backslash, as the registry editor writes
// it, so that a line stays within 80 characters.
void AppendRegValue(std::wstring& text, const wchar_t* name, std::size_t nameLength, DWORD type,
                    const BYTE* data, std::size_t size);

// The empty line after a key's values.
void AppendRegKeyEnd(std::wstring& text);

// A comment for a link at path to target, which an import cannot make again:
//   ; [PATH] was a link to TARGET; an import cannot make a link again
// and the empty line after it. A control character of target is written as <0xNN>.
void AppendRegLink(std::wstring& text, const std::wstring& path, const wchar_t* target,
                   std::size_t targetLength);
