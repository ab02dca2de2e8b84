#pragma once

#include <windows.h>

#include <string>

// Lets everyone have only the rights in allowed on the existing key path of root,
// so that a test can make the registry refuse the program. Give WRITE_DAC among
// them to be able to lift it again. Returns the system's error code.
LONG AllowOnly(HKEY root, const std::string& path, REGSAM allowed);
