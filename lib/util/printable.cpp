#include "printable.h"

#include <stdio.h>

std::string printable_bytes(const unsigned char *bytes, size_t count)
{
    std::string out;
    char hex[8];
    for (size_t i = 0; i < count; i++) {
        unsigned char c = bytes[i];
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '"')
            out += std::string("\\") + static_cast<char>(c);
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
