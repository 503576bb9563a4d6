/*
 * Lays out received bytes as the driver's reply, then converts the field that the channel's row
 * marks.
 */
#include "device/driver_view.h"

driver_reading driver_reading_of(const channels::channel_row &row, const unsigned char *received, size_t count)
{
    driver_reading reading;
    reading.reply = lay_out_reply(received, static_cast<ssize_t>(count));
    // field_start counts from 1: a field starting at 1 begins at chars[0].
    reading.converted = channels::parse_decimal(reading.reply.chars + row.field_start - 1, row.field_length,
                                                &reading.value);
    return reading;
}
