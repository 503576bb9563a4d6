/*
 * Turns the driver's answers into terminal text and names the line being read.
 */
#include "display.h"

#include "util/meter_lock.h"

#include <cstdio>
#include <cstdlib>

std::string name_text(const driver &lib, const char *entry_name, int32_t channel)
{
    const void *entry = require_entry_point(lib, entry_name);
    return latin1_to_utf8(text_answer(call_entry(entry, export_row_of(entry_name), channel, 0.0, nullptr)));
}

std::string padded(const std::string &text, size_t width)
{
    size_t characters = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted: "é" is C3 A9 but one character, so
    // width 3 adds two spaces.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            characters++;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

int refuse(const std::string &why, int code)
{
    fprintf(stderr, "vantrel: %s\n", why.c_str());
    return code;
}

std::string show_reading(double value)
{
    char text[64];
    if (value == VANTREL_NO_VALUE)
        return "no value";
    // Six significant digits: 1234.5678 is shown as 1234.57.
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string line_read(const std::string &port)
{
    // A variable set to nothing counts as unset.
    const char *door = getenv(LINE_DEVICE_VARIABLE);
    return !port.empty() ? port : door != nullptr && *door != '\0' ? door : "/dev/ttyS0";
}
