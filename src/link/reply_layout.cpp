// The layout of a reply, apart from the line's I/O, so that the probe lays
// out what it received exactly as the driver does.
#include "link/link.h"

#include <string.h>

namespace {

constexpr int REPLY_LENGTH = 16;
// Received bytes beyond this many are dropped; position 16 is always a space.
constexpr int REPLY_CODES = 15;
// Code that stands right after the last received byte when fewer than 15
// arrived: the letter "x".
constexpr int32_t FILL_CODE = 120;

}  // namespace

reply_text lay_out_reply(const unsigned char *received, ssize_t count)
{
    // The received codes are staged here, every entry starting as the
    // filler, so that the copy below puts the "x" right after a short reply.
    int32_t reply_codes[REPLY_CODES];
    for (int k = 0; k < REPLY_CODES; k++)
        reply_codes[k] = FILL_CODE;
    for (ssize_t k = 0; k < count && k < REPLY_CODES; k++)
        reply_codes[k] = received[k];

    // One entry more than was received is copied, so the filler marks the
    // end of a short reply.
    reply_text reply;
    memset(reply.chars, ' ', REPLY_LENGTH);
    ssize_t copied = count >= 1 ? (count + 1 < REPLY_CODES ? count + 1 : REPLY_CODES) : 0;
    for (ssize_t k = 0; k < copied; k++)
        reply.chars[k] = static_cast<unsigned char>(reply_codes[k]);
    return reply;
}
