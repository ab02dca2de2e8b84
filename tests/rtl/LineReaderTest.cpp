/*
 * Tests LineReader by feeding it bytes through a source callback that hands out at most a set
 * chunk per call into a buffer of a set size, then comparing the lines it yields with expected
 * lists. ReadAll drives every test. It reads while AtEnd is false, then checks that one more read
 * gives an empty line and leaves AtEnd true. The cases cover CR LF and bare LF, dropped lone CRs,
 * a last line with no LF, a 0x1A byte that ends the stream, and arbitrary bytes including NUL.
 */
#include "LineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Every line a reader gives while it is not at its end, then one read past it.
std::vector<std::string> ReadAll(const std::string& bytes, std::size_t bufferSize,
                                 std::size_t chunk, std::string* pastEnd = nullptr)
{
    std::size_t offset = 0;
    LineReader reader(
        [&](char* buffer, std::size_t size) {
            // Once offset reaches the end of bytes, the callback returns 0, which tells the reader
            // the stream is over. chunk caps each call below what the reader asks for, so one line
            // can take many calls.
            std::size_t n = std::min({size, chunk, bytes.size() - offset});
            std::memcpy(buffer, bytes.data() + offset, n);
            offset += n;
            return n;
        },
        bufferSize);
    std::vector<std::string> lines;
    while (!reader.AtEnd())
        lines.push_back(reader.ReadLine());
    std::string after = reader.ReadLine();
    if (pastEnd)
        *pastEnd = after;
    EXPECT_EQ(after, "") << "reading past the end";
    EXPECT_TRUE(reader.AtEnd());
    return lines;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// "\x1A" and the following "B" are separate literals so that the hex escape does not swallow B as
// another hex digit. The s suffix keeps embedded NULs, which a plain literal would cut at.
const Case Cases[] = {Case{"Empty", "", {}},
                      Case{"CrLfAndLf", "A\r\nx\nB\r\ny\r\n", {"A", "x", "B", "y"}},
                      Case{"LoneCrIsDropped", "A\rB\r\nC\r\r\n\rD", {"AB", "C", "D"}},
                      Case{"LastLineWithoutLf", "A\nB", {"A", "B"}},
                      Case{"EmptyLines", "\n\r\n\n", {"", "", ""}},
                      Case{"OnlyCr", "\r", {""}},
                      Case{"MarkAtTheStartOfALine",
                           "A\n\x1A"
                           "B\nC\n",
                           {"A"}},
                      Case{"MarkAtTheStart",
                           "\x1A"
                           "A\n",
                           {}},
                      Case{"MarkInsideALine",
                           "A\nBC\x1A"
                           "D\nE\n",
                           {"A", "BC"}},
                      Case{"BytesAsTheyAre", "\xff\xfe\x01\t \n\x80"s, {"\xff\xfe\x01\t ", "\x80"}},
                      Case{"NulInsideALine", "A\0B\nC"s, {"A\0B"s, "C"}}};

TEST(LineReaderTest, SplitsTheSameWhateverTheBufferAndChunkSizes)
{
    // Every case must give the same lines for every pair of buffer and chunk sizes, down to one
    // byte each. This way line ends and CR LF pairs fall across reads at every possible point.
    for (const Case& c : Cases)
        for (std::size_t bufferSize : {1u, 2u, 3u, 7u, 65536u})
            for (std::size_t chunk : {1u, 2u, 5u, 65536u})
                EXPECT_EQ(ReadAll(c.bytes, bufferSize, chunk), c.lines)
                    << c.name << ": buffer " << bufferSize << ", chunk " << chunk;
}

TEST(LineReaderTest, ReadsALineOfSeveralMebibytes)
{
    // The line is 5 MiB plus 3 'q's with one CR at 12345. Since the CR is dropped, the first line
    // is one character shorter than big. "\r\nend" then ends that line and gives a second one.
    std::string big(5 * 1024 * 1024 + 3, 'q');
    big[12345] = '\r';
    std::vector<std::string> lines = ReadAll(big + "\r\nend", 64 * 1024, 64 * 1024);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), big.size() - 1);
    EXPECT_EQ(lines[0].find('\r'), std::string::npos);
    EXPECT_EQ(lines[1], "end");
}

TEST(LineReaderTest, CrAndLfSplitAcrossReads)
{
    // The buffer boundary falls between CR and LF, and between lines.
    EXPECT_EQ(ReadAll("AB\r\nCD\r\n", 3, 3), (std::vector<std::string>{"AB", "CD"}));
    // A buffer of 3 reads "AB\r", then "\nCD", then "\r\n". A buffer of 4 reads "ABC\r", so the LF
    // comes only in the next read.
    EXPECT_EQ(ReadAll("ABC\r\nD", 4, 4), (std::vector<std::string>{"ABC", "D"}));
}

TEST(LineReaderTest, RandomBytesAgreeWithASimpleModel)
{
    std::mt19937 random(12345);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\x1A', '\0'};
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[random() % (random() % 8 == 0 ? 6 : 4)];
        // The model: cut at the first 0x1A, drop every CR, split at LF.
        std::string text = bytes.substr(0, bytes.find('\x1A'));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        std::vector<std::string> expected;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t lf = text.find('\n', start);
            if (lf == std::string::npos)
                lf = text.size();
            expected.push_back(text.substr(start, lf - start));
            start = lf + 1;
        }
        // A 0x1A right after the last LF, or CRs only before it, still leave a line.
        std::string cut = bytes.substr(0, bytes.find('\x1A'));
        std::size_t lastLf = cut.rfind('\n');
        std::string tail = lastLf == std::string::npos ? cut : cut.substr(lastLf + 1);
        // For example, "ab\n\r" gives "ab" from the split above, while its tail "\r" is non-empty
        // and all CR. The expected list therefore becomes "ab" and then an empty line.
        if (!tail.empty() && tail.find_first_not_of('\r') == std::string::npos)
            expected.push_back("");
        // Both sizes run from 1 to 9, and the fixed seed repeats the same 200 rounds on every run.
        std::size_t bufferSize = 1 + random() % 9;
        std::size_t chunk = 1 + random() % 9;
        EXPECT_EQ(ReadAll(bytes, bufferSize, chunk), expected) << "round " << round;
    }
}

} // namespace
