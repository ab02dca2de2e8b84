#pragma once

#include <windows.h>

#include <string>

// What the run's backup reads of a key the registry object is about to delete,
// through the registry table (RegApi.h), as registry-file text (RegFileText.h).

// The name of key as the registry stores it, which may differ in case from the
// name it was opened by; false when the registry does not tell.
bool StoredName(HKEY key, std::wstring& name);

// Appends the text of key, as the key at path of the registry file, to text: the
// key's line and its values, or, when it is a link (a REG_LINK value named
// SymbolicLinkValue), the comment that names its target. False, with text as it
// was and the reason in why (UTF-8), when its values cannot be read or a name
// cannot be carried by the file (a root without a name, a line break in path, a
// line break or a NUL in a value's name).
bool AppendKeyText(HKEY key, const std::wstring& path, std::wstring& text, std::string& why);
