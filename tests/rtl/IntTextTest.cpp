#include "IntText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* text;
    std::optional<std::int32_t> value; // nullopt: not a number
};

const Case Cases[] = {
    // Decimal, signs and zeros.
    {"1", 1},
    {"-1", -1},
    {"+7", 7},
    {"0", 0},
    {"00", 0},
    {"-0", 0},
    {"000000000000042", 42},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    // Hexadecimal in all five spellings, width and two's complement.
    {"$FF", 255},
    {"0x10", 16},
    {"0X10", 16},
    {"x1f", 31},
    {"XaB", 0xAB},
    {"0x0", 0},
    {"$0", 0},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"-$10", -16},
    {"+0x10", 16},
    {"-$80000000", INT32_MIN},
    {"$000000000000001", 1},
    {"$100000000", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"$G", std::nullopt},
    {"0x1 ", std::nullopt},
    {"$$1", std::nullopt},
    {"0$1", std::nullopt},
    // Spaces: leading blanks only, and only 0x20.
    {" 0", 0},
    {"   12", 12},
    {"12 ", std::nullopt},
    {"\t1", std::nullopt},
    {"- 1", std::nullopt},
    {"  ", std::nullopt},
    // Anything else.
    {"", std::nullopt},
    {"+", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"yes", std::nullopt},
    {"true", std::nullopt},
    {"1a", std::nullopt},
};

// One test for the whole table: each test is a process of its own under Wine.
TEST(IntTextTest, ParsesAsTheSwitchRuleSays)
{
    for (const Case& c : Cases) {
        std::int32_t value = 12345;
        bool parsed = TryParseInt32(c.text, value);
        EXPECT_EQ(parsed, c.value.has_value()) << '"' << c.text << '"';
        if (parsed && c.value)
            EXPECT_EQ(value, *c.value) << '"' << c.text << '"';
        else
            EXPECT_EQ(value, 12345) << '"' << c.text << "\": value changed on failure";
    }
}

TEST(IntTextTest, StopsAtNoEmbeddedNul)
{
    std::int32_t value = 0;
    EXPECT_FALSE(TryParseInt32(std::string("1\0"
                                           "2",
                                           3),
                               value));
}

} // namespace
