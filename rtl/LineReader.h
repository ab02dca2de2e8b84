#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Splits a byte stream into text lines, reading it through a buffer.
//
// A line ends at LF; every CR is dropped, whether it stands before the LF or
// anywhere else. A last line without LF is still a line. A 0x1A byte marks the end
// of the file: at the start of a line nothing more is read, and after other bytes
// it ends that line and the file. Bytes are taken as they are.
//
// Pure code with no platform dependency, so it can be fuzzed natively.
class LineReader {
  public:
    // Fills buffer with up to size bytes and returns how many; 0 at the end of
    // the stream. It reports failures by throwing.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit LineReader(Source source, std::size_t bufferSize = 64 * 1024);

    // Whether no line is left: the stream is exhausted or the next byte is 0x1A.
    bool AtEnd();

    // The next line, without its line end; the empty string past the end.
    std::string ReadLine();
    // The same into line, reusing its storage.
    void ReadLine(std::string& line);

  private:
    // Makes sure at least one unread byte is buffered, unless the stream is done.
    bool Fill();

    Source source_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool exhausted_ = false; // the source returned 0, or a 0x1A was met
};
