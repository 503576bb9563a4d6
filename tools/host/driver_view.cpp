#include "driver_view.h"

#include <string.h>

namespace {

// Received bytes beyond this many are dropped; position 16 is always a space.
constexpr size_t REPLY_CODES = 15;

// The filler the line puts right after a short reply, the letter "x"
// (private to the link; driver_view_test holds the two alike).
constexpr unsigned char FILLER = 'x';

}  // namespace

reply_text driver_reply(const unsigned char *received, size_t count)
{
    reply_text reply;
    memset(reply.chars, ' ', sizeof reply.chars);
    for (size_t k = 0; k < count && k < REPLY_CODES; k++)
        reply.chars[k] = received[k];
    if (count >= 1 && count < REPLY_CODES)
        reply.chars[count] = FILLER;
    return reply;
}

driver_reading driver_reading_of(const channels::channel_row &row, const unsigned char *received, size_t count)
{
    driver_reading reading;
    reading.reply = driver_reply(received, count);
    reading.converted = channels::parse_decimal(reading.reply.chars + row.field_start - 1, row.field_length,
                                                &reading.value);
    return reading;
}
