#include "channels/channels.h"

namespace channels {

int32_t ea(int32_t channel)
{
    const channel_row *row = channel_lookup(channel);
    if (row == nullptr)
        return NO_VALUE;

    // A failed reading is scaled like any other: hosts know -77700, -777 and
    // -7770 as the failures of channels 0, 1 and 2.
    // A double times 100 or 10 needs at most 58 significant bits: the
    // extended product is exact, so no rounding happens before round_even.
    long double scaled = static_cast<long double>(ead(channel)) * row->scale;
    int64_t rounded;
    // An infinite or huge reading has no integer: it answers as a failed one,
    // so the host never sees a plausible number that was not read.
    if (!round_even(scaled, &rounded))
        return NO_VALUE * row->scale;
    // Beyond the 32-bit range its low 32 bits stand, not a clamped value.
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
