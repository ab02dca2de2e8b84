#pragma once

// The registration cleaner: removes a file-protection suite's registrations from
// the registry when the suite is uninstalled.

#include "IniFile.h"
#include "TextFile.h"

#include <cstddef>
#include <memory>
#include <string>

// The longest key path the program hands to the registry. The registry's ANSI calls
// count a path's length in 16 bits and convert it to at most 32767 UTF-16
// characters; a longer path may be cut to its start (Wine keeps the length modulo
// 65536) and so reach another key, even the root. A longer path names no key.
const std::size_t MaxKeyPath = 32767;

// Removes verb Verb (with its whole subtree) from the Shell key of the file class
// that extension Ext belongs to in HKEY_CLASSES_ROOT. A name without a leading dot
// is taken as the class name itself.
void RemoveShellVerb(std::string Ext, std::string Verb);

// Removes the extension key Ext and the class key ClassName from
// HKEY_CLASSES_ROOT, each with its whole subtree.
void RemoveFileType(std::string Ext, std::string ClassName);

// Removes the browser context-menu entries named in the scripts list.
void RemoveMenuExtensions();

// The configuration, config.ini beside the program; it lives for the whole run.
extern std::unique_ptr<TIniFile> IniFile;

// The scripts list of the browser entries, and the last line read from it.
extern TTextFile ScriptFile;
extern std::string ScriptLine;
