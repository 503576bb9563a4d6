// Bytes of the line in a form a terminal shows: carriage return, line feed,
// backslash and quote escaped, other control characters and bytes above 126
// as \xHH. For the probe's report and the simulated meter's log.
#pragma once

#include <stddef.h>
#include <string>

std::string printable_bytes(const unsigned char *bytes, size_t count);
