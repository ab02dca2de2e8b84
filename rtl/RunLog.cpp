/*
 * Keeps the run's log, a UTF-8 text file taken through OpenAppendFile. Each line holds a local
 * date and time with milliseconds, a word and a text, tab-separated and ended by CR LF. Lines
 * gather in buffer_ and go out in one write when it reaches 64 KiB, on Flush, at a failure, at the
 * end and on Close. Once a write fails or falls short, every later buffer is dropped until the log
 * is opened again. The log also counts keys removed for the end line, caps absent and skipped
 * lines inside an open list, and in a preview keeps the canonical names of keys taken as removed.
 */
#include "RunLog.h"

#include "AppendFile.h"
#include "Paths.h"

#include <cstdio>

TRunLog RunLog;

namespace {

// Lines are gathered up to about this many bytes, then written in one call.
const std::size_t FlushSize = 64 * 1024;

const char ByteOrderMark[] = "\xEF\xBB\xBF";

std::string Count(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Cuts at limit units. Each run of printable units is then written as UTF-8, and each unit below
// 0x20 or equal to 0x7F as <0xNN>: "a\tb" with limit 2 gives "a<0x09>... (3 characters)".
std::string TRunLog::Text(const std::wstring& wide, std::size_t limit)
{
    std::size_t length = wide.size();
    if (length > limit) {
        length = limit;
        // Never half a surrogate pair.
        if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] < 0xDC00)
            --length;
    }
    std::string text;
    text.reserve(length);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && wide[i] >= 0x20 && wide[i] != 0x7F)
            continue;
        text += WideToUtf8(wide.data() + start, i - start);
        if (i < length) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "<0x%02X>", static_cast<unsigned>(wide[i]));
            text += escape;
        }
        start = i + 1;
    }
    if (length < wide.size())
        text += "... (" + std::to_string(wide.size()) + " characters)";
    return text;
}

// Only text within limit, made only of printable ASCII, is returned as it is. A byte of 0x80 or
// above fails the test whichever way char is signed, so code-page text goes through AnsiToWide and
// gets escaping and cutting.
std::string TRunLog::Text(const std::string& ansi, std::size_t limit)
{
    // Plain ASCII, the usual case, is its own UTF-8.
    bool plain = ansi.size() <= limit;
    for (std::size_t i = 0; plain && i < ansi.size(); ++i)
        plain = ansi[i] >= 0x20 && ansi[i] < 0x7F;
    return plain ? ansi : Text(AnsiToWide(ansi), limit);
}

// Takes the system's text for error, drops the line ends and spaces it ends with, and always adds
// the number: for 2 the result ends in " (2)". A code the system has no text for reads "System
// error" with its number.
std::string TRunLog::SystemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0);
    LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    if (message.empty())
        message = L"System error";
    return Text(message) + " (" + std::to_string(error) + ")";
}

void TRunLog::Open(const std::wstring& path, bool preview)
{
    Close();
    AppendFile opened = OpenAppendFile(path, "log");

    // Local time as an offset from UTC, taken once: a line costs no time-zone
    // look-up.
    FILETIME utc;
    FILETIME local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    auto ticks = [](const FILETIME& time) {
        return static_cast<std::int64_t>((std::uint64_t(time.dwHighDateTime) << 32) |
                                         time.dwLowDateTime);
    };
    // The offset is kept in 100-nanosecond ticks and fixed for the run: two hours ahead of UTC
    // gives 72,000,000,000.
    bias_ = ticks(local) - ticks(utc);

    file_ = std::move(opened.file);
    broken_ = false;
    preview_ = preview;
    buffer_.clear();
    // The mark goes at once: another run appending to the same new file writes
    // its first lines only when its first step ends.
    if (opened.created) {
        // Only a new file gets the UTF-8 byte order mark, so a file appended to keeps a single
        // mark at its start.
        buffer_ = ByteOrderMark;
        Flush();
    }
}

void TRunLog::Close()
{
    if (!Active())
        return;
    Flush();
    file_.Close();
    preview_ = false;
    removed_.clear();
    keysRemoved_ = 0;
    listOpen_ = false;
}

void TRunLog::Flush()
{
    if (!Active() || buffer_.empty())
        return;
    // Whole lines only: two runs that log to one file interleave lines, never bytes.
    if (!broken_) {
        DWORD written = 0;
        // Set by a failed call or a short write, and cleared only by the next Open; until then
        // every buffer is dropped.
        broken_ = !AppendFiles.WriteFile(file_.Get(), buffer_.data(),
                                         static_cast<DWORD>(buffer_.size()), &written, nullptr) ||
                  written != buffer_.size();
    }
    buffer_.clear();
}

void TRunLog::Line(const char* word, const std::string& text)
{
    if (!Active())
        return;
    Append(word, text);
}

void TRunLog::Append(const char* word, const std::string& text)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        ((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) + std::uint64_t(bias_);
    // Ticks are local time with bias_ added. The stamp text is rebuilt only when the second
    // changes, and the milliseconds come from the same ticks: 1,234,567,890 ticks give second 123
    // and ".456".
    const std::uint64_t second = ticks / 10000000;
    if (second != stampSecond_) {
        FILETIME local;
        local.dwLowDateTime = static_cast<DWORD>(ticks);
        local.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        SYSTEMTIME time = {};
        FileTimeToSystemTime(&local, &time);
        std::snprintf(stamp_, sizeof stamp_, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear,
                      time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
        stampSecond_ = second;
    }
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, ".%03u",
                  static_cast<unsigned>(ticks / 10000 % 1000));
    buffer_.append(stamp_).append(milliseconds).append(1, '\t').append(word).append(1, '\t');
    buffer_.append(text).append("\r\n");
    // A line is never split, so the buffer may pass FlushSize by its last line before it is
    // written.
    if (buffer_.size() >= FlushSize)
        Flush();
}

const char* TRunLog::Outcome(const char* real, const char* preview) const
{
    return preview_ ? preview : real;
}

// Outside a list, every absent or skipped line is written. Inside one, only the first
// MaxQuietListLines are written, while the count runs on so that ListClosed can tell how many were
// left out.
bool TRunLog::WritesQuietLine()
{
    if (!Active())
        return false;
    if (!listOpen_)
        return true;
    return ++quietLines_ <= MaxQuietListLines;
}

void TRunLog::Failure(const std::string& boxText, bool toEventLog)
{
    if (!Active())
        return;
    std::string text = boxText;
    // One line: the box's line ends become spaces.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.replace(at, 2, " ");
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // The limit is the whole text, so a failure is escaped but never cut; it is also written at
    // once.
    Append("failure", Text(text, boxText.size()) +
                          (toEventLog ? " -- to the Application event log (no visible desktop)"
                                      : " -- to the error box"));
    Flush();
}

void TRunLog::End(int exitStatus, double seconds)
{
    if (!Active())
        return;
    // Rounded to whole milliseconds: 2.0004 seconds gives 2000 and "2.000 s".
    const auto milliseconds = static_cast<std::uint64_t>(seconds * 1000 + 0.5);
    char time[32];
    std::snprintf(time, sizeof time, "%u.%03u s", static_cast<unsigned>(milliseconds / 1000),
                  static_cast<unsigned>(milliseconds % 1000));
    Append("end", "exit status " + std::to_string(exitStatus) + "; " + time + "; " +
                      Count(keysRemoved_, "key", "keys") +
                      (preview_ ? " would be removed" : " removed"));
    Flush();
}

void TRunLog::Config(const std::wstring& path, bool found)
{
    if (!Active())
        return;
    Append("config", Text(path, path.size()) + (found ? ": found" : ": not found"));
}

void TRunLog::Switch(const std::string& name, bool on, bool fromFile, const std::string& text)
{
    if (!Active())
        return;
    std::string line = name + (on ? "=1" : "=0");
    if (fromFile)
        line += " from config.ini";
    else if (text.empty())
        line += " by default";
    else
        line += " by default (\"" + Text(text) + "\" is not a number)";
    Append("switch", line);
}

void TRunLog::ClassName(const std::string& key, const std::string& className)
{
    if (!Active())
        return;
    Append("class", key + ": \"" + Text(className) + "\"");
}

void TRunLog::Absent(const std::string& key, DWORD error)
{
    if (!Active())
        return;
    std::string text = key;
    // A key that cannot be read counts as absent: say why.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        text += ": " + SystemMessage(error);
    Append("absent", text);
}

void TRunLog::Skipped(const std::string& key, const std::string& why)
{
    if (!Active())
        return;
    Append("skipped", key + ": " + why);
}

void TRunLog::Removal(const std::string& key, const Tally& tally)
{
    // The total grows before the Active test, and an Open with no log open clears nothing, so
    // removals made before the log opens count in its end line.
    keysRemoved_ += tally.went;
    if (!Active())
        return;
    const std::string& name = key;
    // With no refusal, the line is removed with the count. A refusal with nothing gone gives kept,
    // and otherwise partly, with how many went and stayed. The refusal's own reason is preferred
    // over the system text of its error, and each word has its preview form.
    if (tally.firstRefused.empty()) {
        Append(Outcome("removed", "would-remove"), name + ": " + Count(tally.went, "key", "keys"));
        return;
    }
    const std::string refusal =
        "refused at " + tally.firstRefused + ": " +
        (tally.firstReason.empty() ? SystemMessage(tally.firstError) : tally.firstReason);
    if (tally.went == 0)
        Append(Outcome("kept", "would-keep"), name + ": " + refusal);
    else
        Append(Outcome("partly", "would-partly"),
               name + ": " + Count(tally.went, "key went", "keys went") + ", " +
                   std::to_string(tally.stayed) + " stayed; first " + refusal);
}

void TRunLog::ListOpened(const std::wstring& path)
{
    if (!Active())
        return;
    listOpen_ = true;
    quietLines_ = 0;
    listPath_ = Text(path, path.size());
    Append("list", listPath_);
}

void TRunLog::ListClosed(std::uint64_t linesRead)
{
    if (!Active() || !listOpen_)
        return;
    listOpen_ = false;
    // Records of two lines; a list that ends at an empty name has read one more.
    std::string text = listPath_ + ": " + Count(linesRead / 2, "record", "records") + " read";
    if (quietLines_ > MaxQuietListLines)
        text += "; " + std::to_string(quietLines_ - MaxQuietListLines) +
                " more absent or skipped entries not logged";
    Append("list", text);
}

void TRunLog::TakeAsRemoved(const std::wstring& canonical)
{
    removed_.insert(canonical);
}

bool TRunLog::TakenAsRemoved(const std::wstring& canonical) const
{
    if (removed_.empty())
        return false;
    // The key itself, or any key above it.
    for (std::size_t end = canonical.find(L'\\');; end = canonical.find(L'\\', end + 1)) {
        if (removed_.count(canonical.substr(0, end)) != 0)
            return true;
        if (end == std::wstring::npos)
            return false;
    }
}
