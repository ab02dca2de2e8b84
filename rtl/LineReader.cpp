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
    if (length_ == 0)
        exhausted_ = true;
    return length_ > 0;
}

bool LineReader::AtEnd()
{
    return !Fill() || buffer_[position_] == EndOfFileMark;
}

std::string LineReader::ReadLine()
{
    std::string line;
    while (Fill()) {
        const char* start = buffer_.data() + position_;
        const std::size_t available = length_ - position_;
        // The line goes on to the next LF or 0x1A, whichever comes first.
        const void* lf = std::memchr(start, '\n', available);
        std::size_t span = lf ? static_cast<const char*>(lf) - start : available;
        const void* mark = std::memchr(start, EndOfFileMark, span);
        if (mark)
            span = static_cast<const char*>(mark) - start;
        for (const char *p = start, *end = start + span; p < end;) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
            line.append(p, cr ? cr : end);
            p = cr ? cr + 1 : end;
        }
        position_ += span;
        if (mark) {
            // The end-of-file mark stays unread, so the file stays at its end.
            exhausted_ = true;
            length_ = position_;
            break;
        }
        if (lf) {
            ++position_;
            break;
        }
    }
    return line;
}
