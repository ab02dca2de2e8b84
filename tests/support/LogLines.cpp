/*
 * Reads a run's log back for the tests. ReadWholeFile gets the raw bytes. ReadLogFile strips a
 * leading byte order mark, splits at CR LF and matches each line to a stamp, word and text.
 * ComparableLines rewrites a log so that a preview and the real run after it can be compared.
 */
#include "LogLines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

LogFile ReadLogFile(const std::string& path)
{
    // The word is lower-case letters and hyphens. The text may hold no tab, CR or LF, so a control
    // character that gets into the log makes its line fail to match.
    static const std::regex line(
        R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\t([a-z-]+)\t([^\t\r\n]*))");
    LogFile log;
    std::string bytes = ReadWholeFile(path);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        log.byteOrderMark = true;
        bytes.erase(0, 3);
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        // Text after the last CR LF is reported once, and reading stops there.
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << bytes.substr(start);
            break;
        }
        const std::string text = bytes.substr(start, end - start);
        std::smatch match;
        if (std::regex_match(text, match, line))
            log.lines.push_back({match[1], match[2], match[3]});
        else
            ADD_FAILURE() << "not a log line: " << text;
        // Skips the two bytes of CR LF.
        start = end + 2;
    }
    return log;
}

std::vector<std::string> ComparableLines(const LogFile& log)
{
    std::vector<std::string> lines;
    for (const LogLine& line : log.lines) {
        if (line.word == "start" || line.word == "end")
            continue;
        std::string word = line.word;
        if (word == "would-remove")
            word = "removed";
        else if (word == "would-partly")
            word = "partly";
        else if (word == "would-keep")
            word = "kept";
        lines.push_back(word + "\t" + line.text);
    }
    return lines;
}
