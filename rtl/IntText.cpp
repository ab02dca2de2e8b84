/*
 * Parses text strictly as a signed 32-bit integer. It skips spaces and an optional sign, then
 * picks hexadecimal or decimal by the prefix. It builds an unsigned magnitude and negates it in
 * unsigned arithmetic, so wraparound gives two's complement.
 */
#include "IntText.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool TryParseInt32(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);
    if (rest.empty())
        return false;

    bool hex = false;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        hex = true;
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        rest.remove_prefix(2);
    }
    if (rest.empty())
        return false;

    if (hex) {
        std::uint32_t magnitude = 0;
        int significant = 0;
        for (char c : rest) {
            int digit = HexDigit(c);
            if (digit < 0)
                return false;
            // Leading zeros do not count toward the 8-digit limit, so "$000000001" parses as 1,
            // while "$100000000" has nine significant digits and fails.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return false;
            magnitude = magnitude << 4 | static_cast<std::uint32_t>(digit);
        }
        // For example, "-$1" gives magnitude 1, and 0u - 1 is 0xFFFFFFFF, which is -1; "$80000000"
        // gives -2147483648.
        value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
        return true;
    }

    // Decimal: accumulate the magnitude and stop as soon as it leaves the range.
    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    std::uint32_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
        // Checking before multiplying prevents overflow: with limit 2147483647 and magnitude
        // 214748364, digit 8 gives (2147483647-8)/10 = 214748363, so it is rejected, while digit 7
        // gives 214748364 and is accepted.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // "-2147483648" leaves magnitude 2147483648, and 0u minus it is the same bit pattern, which is
    // read as -2147483648.
    value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}
