#include "util/printable.h"
#include "util/utf8.h"

#include <stdio.h>

namespace {

// What differs between the line's bytes and a user's text.
struct printable_style {
    bool whole_utf8;     // well-formed sequences pass as they are
    bool tab_escaped;    // \t rather than \x09
    bool quote_escaped;  // \" rather than "
    const char *hex;     // the pattern of a byte shown by its number
};

std::string printable(const char *bytes, size_t count, const printable_style &style)
{
    std::string out;
    char hex[8];
    for (size_t at = 0; at < count;) {
        unsigned char c = static_cast<unsigned char>(bytes[at]);
        size_t length = style.whole_utf8 && c >= 0x80 ? utf8_length(bytes + at, count - at) : 1;
        if (length > 1) {
            out.append(bytes + at, length);
            at += length;
            continue;
        }
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t' && style.tab_escaped)
            out += "\\t";
        else if (c == '"' && style.quote_escaped)
            out += "\\\"";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            snprintf(hex, sizeof hex, style.hex, c);
            out += hex;
        }
        at++;
    }
    return out;
}

}  // namespace

std::string printable_bytes(const unsigned char *bytes, size_t count)
{
    return printable(reinterpret_cast<const char *>(bytes), count, {false, false, true, "\\x%02X"});
}

std::string printable_text(const std::string &text)
{
    return printable(text.data(), text.size(), {true, true, false, "\\x%02x"});
}
