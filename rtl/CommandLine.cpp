/*
 * Splits a Windows command line into arguments and reads the run's switches from them.
 * SplitCommandLine skips the program's name, then applies the usual backslash-and-quote rules.
 * ParseRunOptions matches each argument that starts with / or - against WHATIF, LOG and BACKUP,
 * ignoring ASCII case, and keeps every other argument as ignored.
 */
#include "CommandLine.h"

#include <cwchar>

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Whether text, after its first character, is name in any case (ASCII letters).
bool NamedAfterSwitch(const std::wstring& text, std::size_t length, const wchar_t* name)
{
    // Needs the lead character plus length more characters; longer text still passes, so callers
    // check what follows the name.
    if (text.size() < length + 1)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t c = text[i + 1];
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != name[i])
            return false;
    }
    return true;
}

// Takes argument, a switch, when it is /NAME or /NAME=FILE (name in capitals): the
// switch is on, with the file it names or none. False for any other argument.
bool TakeFileSwitch(const std::wstring& argument, const wchar_t* name, bool& on, bool& fileGiven,
                    std::wstring& file)
{
    const std::size_t length = std::wcslen(name);
    if (!NamedAfterSwitch(argument, length, name))
        return false;
    // /LOG alone gives no file; /LOG=name gives the text after '=', and /LOG= gives an empty name
    // that still counts as given; /LOGX or /LOG:x is not this switch.
    if (argument.size() == length + 1) {
        fileGiven = false;
        file.clear();
    } else if (argument[length + 1] == L'=') {
        fileGiven = true;
        file = argument.substr(length + 2);
    } else {
        return false;
    }
    on = true;
    return true;
}

} // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine)
{
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t size = commandLine.size();
    // The program's name: up to the closing quote when quoted, else to white space.
    if (i < size && commandLine[i] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        // An unclosed quote takes the whole rest as the name, which leaves no arguments.
        i = close == std::wstring::npos ? size : close + 1;
    } else {
        while (i < size && !IsBlank(commandLine[i]))
            ++i;
    }
    for (;;) {
        while (i < size && IsBlank(commandLine[i]))
            ++i;
        if (i >= size)
            return arguments;
        std::wstring argument;
        bool quoted = false;
        while (i < size && (quoted || !IsBlank(commandLine[i]))) {
            std::size_t backslashes = 0;
            while (i < size && commandLine[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < size && commandLine[i] == L'"') {
                // Backslashes before a quote are halved: three then a quote give one backslash and
                // a literal quote; two then a quote give one backslash and toggle quoting.
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else if (quoted && i + 1 < size && commandLine[i + 1] == L'"') {
                    argument += L'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, L'\\');
                // A run of backslashes can stop at the end or at a blank, so the next character is
                // taken only when it belongs to the argument.
                if (i < size && (quoted || !IsBlank(commandLine[i])))
                    argument += commandLine[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

RunOptions ParseRunOptions(const std::vector<std::wstring>& arguments)
{
    RunOptions options;
    for (const std::wstring& argument : arguments) {
        const bool isSwitch = !argument.empty() && (argument[0] == L'/' || argument[0] == L'-');
        // The length of 7 makes WHATIF exact: /WHATIFX is not taken.
        if (isSwitch && argument.size() == 7 && NamedAfterSwitch(argument, 6, L"WHATIF")) {
            options.preview = true;
        } else if (!isSwitch || !(TakeFileSwitch(argument, L"LOG", options.log,
                                                 options.logFileGiven, options.logFile) ||
                                  TakeFileSwitch(argument, L"BACKUP", options.backup,
                                                 options.backupFileGiven, options.backupFile))) {
            // Non-switch arguments, and switches naming none of these, are kept. A repeated LOG or
            // BACKUP switch overwrites the file the earlier one gave.
            options.ignored.push_back(argument);
        }
    }
    return options;
}
