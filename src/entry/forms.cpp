#include "entry.h"

#include "channels/channels.h"

#include <string.h>

namespace {

// A number that names no channel: what a double argument selects when it has
// no nearest 64-bit integer (not a number, infinite, or too large).
constexpr int32_t NO_CHANNEL = -1;

// Result cell of peaD: it keeps its value until the next call of peaD.
double peaD_cell;

// round_even of a double argument, keeping the low 32 bits of the 64-bit
// integer. False when the double has no nearest 64-bit integer.
__attribute__((noinline)) bool round_any_argument(double_bits value, int32_t *rounded)
{
    int64_t wide;
    if (!channels::round_even(value, &wide))
        return false;
    *rounded = static_cast<int32_t>(static_cast<uint32_t>(wide));
    return true;
}

// The same, on a short way for what hosts pass on every call: channels as
// whole numbers. Zero and the whole numbers up to 2^21 in magnitude are read
// off the high word (with a low word of zero and no fraction bit left in
// the high word); every other double goes the whole way.
__attribute__((always_inline)) inline bool round_argument(double_bits value, int32_t *rounded)
{
    constexpr uint32_t BIASED_ONE = 1023, BIASED_2_TO_20 = 1043;
    uint32_t high = static_cast<uint32_t>(value.bits >> 32);
    uint32_t low = static_cast<uint32_t>(value.bits);
    if (low == 0) {
        if ((high & 0x7fffffffu) == 0) {
            *rounded = 0;
            return true;
        }
        uint32_t above_one = ((high >> 20) & 0x7ff) - BIASED_ONE;
        if (above_one <= BIASED_2_TO_20 - BIASED_ONE) {
            uint32_t significand = (high & 0xfffffu) | 0x100000u;
            uint32_t fraction_bits = BIASED_2_TO_20 - BIASED_ONE - above_one;
            if ((significand & ((UINT32_C(1) << fraction_bits) - 1)) == 0) {
                uint32_t magnitude = significand >> fraction_bits;
                *rounded = static_cast<int32_t>((high >> 31) != 0 ? 0 - magnitude : magnitude);
                return true;
            }
        }
    }
    return round_any_argument(value, rounded);
}

__attribute__((always_inline)) inline int32_t channel_or_none(double_bits channel)
{
    int32_t rounded;
    return round_argument(channel, &rounded) ? rounded : NO_CHANNEL;
}

}  // namespace

extern "C" {

int32_t form_ea(int32_t channel) { return channels::ea(channel); }
const char *form_nea(int32_t channel) { return channels::nea(channel); }
double form_ead(int32_t channel) { return channels::ead(channel); }
const char *form_nead(int32_t channel) { return channels::nead(channel); }
int32_t form_sa(int32_t channel, int32_t value) { return channels::sa(channel, value); }
const char *form_nsa() { return channels::nsa(); }
double form_sad(int32_t channel, double value) { return channels::sad(channel, value); }
const char *form_nsad(int32_t channel) { return channels::nsad(channel); }
int32_t form_rsa(int32_t channel) { return channels::rsa(channel); }
double form_rsad(int32_t channel) { return channels::rsad(channel); }
int32_t form_eb(int32_t channel) { return channels::eb(channel); }
const char *form_neb(int32_t channel) { return channels::neb(channel); }
int32_t form_sb(int32_t channel, int32_t value) { return channels::sb(channel, value); }
const char *form_nsb(int32_t channel) { return channels::nsb(channel); }
int32_t form_rsb(int32_t channel) { return channels::rsb(channel); }
const char *form_titre() { return channels::titre(); }
const char *form_detail() { return channels::detail(); }

float form_stdeas(int32_t channel) { return static_cast<float>(channels::ead(channel)); }
float form_stdrsas(int32_t channel) { return static_cast<float>(channels::rsad(channel)); }
float form_stdsas(int32_t channel, float value)
{
    return static_cast<float>(channels::sad(channel, static_cast<double>(value)));
}

double form_eadouble(double_bits channel)
{
    // Without a channel there is nothing to ask the meter.
    int32_t rounded;
    if (!round_argument(channel, &rounded))
        return NO_VALUE_READING;
    return channels::ead(rounded);
}
const char *form_neadouble(double_bits channel) { return channels::nead(channel_or_none(channel)); }
double form_sadouble(double_bits channel, double value)
{
    return channels::sad(channel_or_none(channel), value);
}
const char *form_nsadouble(double_bits channel) { return channels::nsad(channel_or_none(channel)); }
double form_rsadouble(double_bits channel) { return channels::rsad(channel_or_none(channel)); }
double form_ebdouble(double_bits channel) { return channels::eb(channel_or_none(channel)); }
const char *form_nebdouble(double_bits channel) { return channels::neb(channel_or_none(channel)); }
double form_sbdouble(double_bits channel, double_bits value)
{
    int32_t rounded_value;
    if (!round_argument(value, &rounded_value))
        rounded_value = 0;
    return channels::sb(channel_or_none(channel), rounded_value);
}
const char *form_nsbdouble(double_bits channel) { return channels::nsb(channel_or_none(channel)); }
double form_rsbdouble(double_bits channel) { return channels::rsb(channel_or_none(channel)); }

double *form_peaD(int32_t channel)
{
    peaD_cell = channels::ead(channel);
    return &peaD_cell;
}

// PSAD's cell, which keeps its value until the next call of PSAD. The glue
// fills it itself (channels/answers.h), as this form does: sad answers its
// number whatever it is given, so the caller's double is left unread and
// the number is stored as its bits; no floating value passes through a
// register, and nothing can be raised or rounded.
double PSAD_CELL_SYMBOL;
static_assert(__builtin_bit_cast(uint64_t, static_cast<double>(ANSWER_sad)) == ANSWER_BITS_sad,
              "the glue stores sad's number in PSAD's cell as these bits");

double *form_PSAD(int32_t, const double *)
{
    constexpr uint64_t answer = ANSWER_BITS_sad;
    memcpy(&PSAD_CELL_SYMBOL, &answer, sizeof PSAD_CELL_SYMBOL);
    return &PSAD_CELL_SYMBOL;
}

}
