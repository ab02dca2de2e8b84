#pragma once

#include <cstdint>
#include <string_view>

// Parses text as a signed 32-bit integer; returns false when it is not one.
//
// Leading spaces (0x20 only) are skipped, then one optional sign "+" or "-". "$",
// "x", "X", "0x" or "0X" introduce hexadecimal: at least one digit and at most 8
// significant ones, taken as 32-bit two's complement ($FFFFFFFF is -1) and negated
// by "-". Otherwise the rest must be decimal digits within the signed 32-bit range.
// Nothing may follow the number, not even a space.
//
// Pure code with no platform dependency, so it can be fuzzed natively.
bool TryParseInt32(std::string_view text, std::int32_t& value);
