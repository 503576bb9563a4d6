/*
 * Builds JSON strings and numbers as text for callers to join into larger documents. Strings are
 * walked one UTF-8 character at a time, so multibyte characters are copied whole.
 */
#include "util/json_text.h"
#include "util/utf8.h"

#include <cmath>
#include <cstdio>

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = utf8_length(text.data() + at, text.size() - at);
        if (length == 0) {
            out += "\\ufffd";
            at++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

std::string json_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Ten significant digits with sign, point and exponent, as in -1.234567891e-308, take 17
    // characters.
    char text[32];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string json_fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    char text[48];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
