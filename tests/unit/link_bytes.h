// Bytes of a reply or a field as a C literal would show them, so that a
// failure message shows NUL, CR, LF and codes 128-255 for what they are.
#pragma once

#include <stdio.h>

#include <string>

inline std::string shown(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}
