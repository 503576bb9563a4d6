// Bytes in a form a terminal shows on one line, every byte readable back
// and none acting on the terminal: the line's bytes for the probe's report
// and the simulated meter's log, and a user's texts for history.
#pragma once

#include <stddef.h>
#include <string>

// The line's bytes: carriage return, line feed, backslash and quote
// escaped, other control characters and bytes above 126 as \xHH.
std::string printable_bytes(const unsigned char *bytes, size_t count);

// A user's text: well-formed UTF-8 as it is; backslash, line feed, tab
// and carriage return escaped; other control characters and bytes that
// are not UTF-8 as \xhh.
std::string printable_text(const std::string &text);
