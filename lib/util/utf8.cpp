/*
 * Decodes one sequence at a time, and is_utf8 walks a string by the lengths returned, stopping at
 * the first 0, which could not advance it.
 */
#include "util/utf8.h"

size_t utf8_length(const char *bytes, size_t left)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    if (left == 0)
        return 0;
    unsigned lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned long code, least;
    // The leads c0 and c1 are left out because they could only spell codes below 0x80.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, code = lead & 0x1f, least = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, code = lead & 0x0f, least = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, code = lead & 0x07, least = 0x10000;
    else
        return 0;
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3f);
    }
    // For example, e0 80 80 gives 0, below the least 0x800, and ed a0 80 gives the surrogate
    // 0xd800.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

bool is_utf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8_length(text.data() + at, text.size() - at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
