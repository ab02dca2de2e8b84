#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Bytes as a C string literal, so that a mismatch shows control bytes legibly.
inline std::string Quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out + '"';
}

// Stops the run on a disagreement with the model; libFuzzer then keeps the input.
[[noreturn]] inline void Mismatch(const std::string& message)
{
    std::fprintf(stderr, "\nMISMATCH: %s\n", message.c_str());
    std::abort();
}
