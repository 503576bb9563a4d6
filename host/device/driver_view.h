// What the driver makes of the bytes its single read returns, for probe:
// the 16-character reply it lays out, the field it cuts for a channel, and
// the value that field converts to. The layout, the channel table and the
// conversion are the driver's own (vantrel_reply), without its reading
// path, which opens /dev/ttyS0.
#pragma once

#include "channels/channels.h"
#include "link/link.h"

#include <stddef.h>
#include <stdint.h>

// The driver's one read asks for this many bytes at most (the library's
// receive buffer; the test probe_driver_view checks it on the fake line).
constexpr size_t DRIVER_READ_BYTES = 4096;

struct driver_reading {
    reply_text reply;
    bool converted = false;  // false: the driver answers "no value"
    double value = 0.0;
};

// The reading of a channel (0, 1 or 2) when the read returned these bytes.
driver_reading driver_reading_of(const channels::channel_row &row, const unsigned char *received, size_t count);
