#include "LineReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
const char EndOfFileMark = '\x1A';
}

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
        const std::size_t available = length_ - position_;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t span =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : available;
        for (const char *p = start, *end = start + span; p < end;) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
            line.append(p, cr ? cr : end);
            p = cr ? cr + 1 : end;
        }
        position_ += span;
        if (lf) {
            ++position_;
            break;
        }
    }
}
