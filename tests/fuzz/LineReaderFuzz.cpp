// Fuzzes LineReader against a whole-buffer model of the line rules, with the
// stream handed out in chunks of varying sizes through buffers of varying sizes.
//
// The input is laid out as
//   [buffer size choice] [n] [n control bytes] [the stream's bytes]
// Control byte i steers twice. Its low four bits give the size of the source's
// i-th chunk (1 to 15 bytes, or 0xF: as many as the reader asks for), cycling
// through the control bytes when the source is read more often. Its high four bits
// pick the i-th call on the reader: AtEnd, ReadLine, or ReadLine into a string
// that still holds an earlier line. After the n calls, the rest of the stream is
// read line by line, then past its end. Without control bytes, the source fills
// the buffer.
#include "LineReader.h"
#include "Mismatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const std::size_t BufferSizes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 16, 17, 64, 255, 4096, 65536};

// The rules read straight off the whole stream: a line runs up to LF, which ends
// it and is consumed; CR is dropped wherever it stands; a 0x1A byte is the end of
// the file, and stays the next byte for good.
class Model {
  public:
    explicit Model(std::string_view bytes) : bytes_(bytes) {}

    bool AtEnd() const { return next_ == bytes_.size() || bytes_[next_] == '\x1A'; }

    std::string ReadLine()
    {
        std::string line;
        while (!AtEnd()) {
            const char c = bytes_[next_++];
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        return line;
    }

  private:
    std::string_view bytes_;
    std::size_t next_ = 0;
};

enum class Call { AtEnd, ReadLine, ReadLineInto };

const char* Name(Call call)
{
    switch (call) {
    case Call::AtEnd:
        return "AtEnd()";
    case Call::ReadLine:
        return "ReadLine()";
    case Call::ReadLineInto:
        return "ReadLine(line)";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t bufferSize = BufferSizes[data[0] % 16];
    const std::size_t n = std::min<std::size_t>(data[1], size - 2);
    const std::uint8_t* control = data + 2;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n);

    const auto where = [&] {
        return "; buffer size " + std::to_string(bufferSize) + ", " + std::to_string(n) +
               " control bytes, stream " + Quoted(bytes);
    };

    std::size_t offset = 0;
    std::size_t reads = 0;
    bool sourceEnded = false;
    LineReader reader(
        [&](char* buffer, std::size_t room) {
            if (room == 0)
                Mismatch("the source was asked for no bytes" + where());
            if (sourceEnded)
                Mismatch("the source was read again after it returned 0" + where());
            std::size_t chunk = room;
            if (n > 0) {
                const unsigned low = control[reads % n] & 0x0F;
                chunk = low == 0x0F ? room : low + 1;
            }
            ++reads;
            chunk = std::min({chunk, room, bytes.size() - offset});
            if (chunk > 0)
                std::memcpy(buffer, bytes.data() + offset, chunk);
            offset += chunk;
            sourceEnded = chunk == 0;
            return chunk;
        },
        bufferSize);

    Model model(bytes);
    std::string line = "an earlier line";
    std::size_t calls = 0;
    // Makes the call on both and compares; returns whether the model is at its end.
    const auto step = [&](Call call) {
        ++calls;
        const auto context = [&] {
            return " at call " + std::to_string(calls) + " (" + Name(call) + ")" + where();
        };
        if (call == Call::AtEnd) {
            const bool expected = model.AtEnd();
            if (reader.AtEnd() != expected)
                Mismatch(std::string("AtEnd() should be ") + (expected ? "true" : "false") +
                         context());
            return expected;
        }
        const std::string expected = model.ReadLine();
        if (call == Call::ReadLine) {
            line = reader.ReadLine();
        } else {
            reader.ReadLine(line);
        }
        if (line != expected)
            Mismatch("read " + Quoted(line) + " instead of " + Quoted(expected) + context());
        return model.AtEnd();
    };

    for (std::size_t i = 0; i < n; ++i)
        step(static_cast<Call>((control[i] >> 4) % 3));
    while (!step(Call::AtEnd))
        step(Call::ReadLine);
    step(Call::ReadLine);
    step(Call::ReadLineInto);
    step(Call::AtEnd);
    return 0;
}
