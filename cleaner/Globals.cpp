// The program's globals, which live for the whole run.

#include "cleaner.h"

std::unique_ptr<TIniFile> IniFile;
TTextFile ScriptFile;
std::string ScriptLine;
