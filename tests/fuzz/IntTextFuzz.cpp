// Fuzzes TryParseInt32 against a plain model of the switch text-to-integer rule.
// The input is the text itself.
#include "IntText.h"
#include "Mismatch.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The value of the digit c in base 10 or 16, or -1 when c is not such a digit.
int DigitValue(char c, int base)
{
    const std::string_view digits = std::string_view("0123456789abcdef").substr(0, base);
    const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t at = digits.find(lower);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The rule, character by character, in 64-bit arithmetic.
std::optional<std::int32_t> Model(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;

    std::int64_t sign = 1;
    if (i < text.size() && text[i] == '-') {
        sign = -1;
        ++i;
    } else if (i < text.size() && text[i] == '+') {
        ++i;
    }

    std::string_view digits = text.substr(i);
    int base = 10;
    if (digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X") {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.substr(0, 1) == "$" || digits.substr(0, 1) == "x" ||
               digits.substr(0, 1) == "X") {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;

    // Leading zeros are free. More than 8 significant hexadecimal digits do not
    // parse; more than 10 significant decimal ones are out of range anyway, and
    // stopping there keeps the magnitude well inside 64 bits.
    const int maxSignificant = base == 16 ? 8 : 10;
    std::int64_t magnitude = 0;
    int significant = 0;
    for (char c : digits) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        if (magnitude > 0 || digit > 0)
            ++significant;
        if (significant > maxSignificant)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }

    if (base == 16) {
        // The 32 bits as two's complement, then negated by "-", modulo 2^32.
        std::int64_t value = magnitude >= 0x80000000 ? magnitude - 0x100000000 : magnitude;
        value *= sign;
        if (value == 0x80000000) // -$80000000
            value = INT32_MIN;
        return static_cast<std::int32_t>(value);
    }

    const std::int64_t value = sign * magnitude;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string Shown(std::optional<std::int32_t> value)
{
    return value ? std::to_string(*value) : "no number";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = Model(text);

    const std::int32_t untouched = 0x5EED;
    std::int32_t value = untouched;
    const bool parsed = TryParseInt32(text, value);
    const std::optional<std::int32_t> actual =
        parsed ? std::optional<std::int32_t>(value) : std::nullopt;

    if (actual != expected)
        Mismatch("TryParseInt32(" + Quoted(text) + ") gave " + Shown(actual) + ", the rule says " +
                 Shown(expected));
    if (!parsed && value != untouched)
        Mismatch("TryParseInt32(" + Quoted(text) + ") changed the value to " +
                 std::to_string(value) + " without parsing");
    return 0;
}
