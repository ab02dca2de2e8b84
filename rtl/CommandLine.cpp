#include "CommandLine.h"

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Whether text, after its first character, is name in any case (ASCII letters).
bool NamedAfterSwitch(const std::wstring& text, std::size_t length, const wchar_t* name)
{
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

} // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine)
{
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t size = commandLine.size();
    // The program's name: up to the closing quote when quoted, else to white space.
    if (i < size && commandLine[i] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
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
        if (isSwitch && argument.size() == 4 && NamedAfterSwitch(argument, 3, L"LOG")) {
            options.log = true;
            options.logFileGiven = false;
            options.logFile.clear();
        } else if (isSwitch && NamedAfterSwitch(argument, 4, L"LOG=")) {
            options.log = true;
            options.logFileGiven = true;
            options.logFile = argument.substr(5);
        } else if (isSwitch && argument.size() == 7 && NamedAfterSwitch(argument, 6, L"BACKUP")) {
            options.backup = true;
            options.backupFileGiven = false;
            options.backupFile.clear();
        } else if (isSwitch && NamedAfterSwitch(argument, 7, L"BACKUP=")) {
            options.backup = true;
            options.backupFileGiven = true;
            options.backupFile = argument.substr(8);
        } else if (isSwitch && argument.size() == 7 && NamedAfterSwitch(argument, 6, L"WHATIF")) {
            options.preview = true;
        } else {
            options.ignored.push_back(argument);
        }
    }
    return options;
}
