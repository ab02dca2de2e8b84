#include "LineReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

const char EndOfFileMark = '\x1A';

// Whether any of the four bytes of word is zero.
bool HasZeroByte(std::uint32_t word)
{
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// The first CR or LF in [p, end), or end. Lines are short and many, so this is
// one pass, four bytes at a time, rather than a search for each byte.
const char* FindLineBreak(const char* p, const char* end)
{
    while (end - p >= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        if (HasZeroByte(word ^ 0x0A0A0A0Au) || HasZeroByte(word ^ 0x0D0D0D0Du))
            break;
        p += 4;
    }
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

} // namespace

LineReader::LineReader(Source source, std::size_t bufferSize)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(bufferSize, 1))
{
}

bool LineReader::Fill()
{
    if (position_ < length_)
        return true;
    if (exhausted_)
        return false;
    position_ = 0;
    length_ = source_(buffer_.data(), buffer_.size());
    // Nothing from an end-of-file mark on is text: cut the buffer there, once per
    // read rather than once per line.
    if (const void* mark = std::memchr(buffer_.data(), EndOfFileMark, length_)) {
        length_ = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer_.data());
        exhausted_ = true;
    } else if (length_ == 0) {
        exhausted_ = true;
    }
    return length_ > 0;
}

bool LineReader::AtEnd()
{
    return !Fill();
}

std::string LineReader::ReadLine()
{
    std::string line;
    ReadLine(line);
    return line;
}

void LineReader::ReadLine(std::string& line)
{
    line.clear();
    while (Fill()) {
        const char* start = buffer_.data() + position_;
        const char* end = buffer_.data() + length_;
        const char* stop = FindLineBreak(start, end);
        line.append(start, static_cast<std::size_t>(stop - start));
        if (stop == end) {
            position_ = length_;
            continue;
        }
        // A CR is dropped wherever it stands; one right before the LF is the
        // usual line end, taken here in one step.
        const bool crlf = *stop == '\r' && stop + 1 < end && stop[1] == '\n';
        position_ = static_cast<std::size_t>(stop + (crlf ? 2 : 1) - buffer_.data());
        if (crlf || *stop == '\n')
            return;
    }
}
