#include "channels.h"

namespace channels {

bool round_even(long double value, int64_t *result)
{
    // The negated comparison also refuses a NaN. From 2^63 - 1/2 on (an
    // extended number) the nearest integer is 2^63 or more.
    if (!(value >= -0x1p63L && value < 0x1p63L - 0.5L))
        return false;
    // One store in the x87 rounding mode, which is "to nearest, halves to even"
    // under the library's own control word.
    int64_t rounded;
    __asm__("fistpll %0" : "=m"(rounded) : "t"(value) : "st");
    *result = rounded;
    return true;
}

int32_t ea(int32_t channel)
{
    const channel_row *row = channel_lookup(channel);
    if (row == nullptr)
        return NO_VALUE;

    // A double times 100 or 10 needs at most 58 significant bits: the
    // extended product is exact, so no rounding happens before round_even.
    long double scaled = static_cast<long double>(ead(channel)) * row->scale;
    int64_t rounded;
    // An infinite or huge reading has no integer: it answers as a failed one,
    // so the host never sees a plausible number that was not read.
    if (!round_even(scaled, &rounded))
        return NO_VALUE * row->scale;
    return static_cast<int32_t>(static_cast<uint32_t>(rounded));
}

const char *nea(int32_t channel)
{
    const channel_row *row = channel_lookup(channel);
    return row != nullptr ? row->integer_name : EMPTY_TEXT;
}

const char *nead(int32_t channel)
{
    const channel_row *row = channel_lookup(channel);
    return row != nullptr ? row->real_name : EMPTY_TEXT;
}

}  // namespace channels
