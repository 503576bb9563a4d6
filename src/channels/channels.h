// The driver operations: the channel reading, the scaled readings and names,
// the output and logic families this meter lacks (absent.cpp), and the
// identity texts (identity.cpp).
// Each takes and answers plain values; how they are exported is not their
// concern.
#pragma once

#include "channels/answers.h"

#include <stdint.h>

// "No value or not available", as an integer and as a reading.
constexpr int32_t NO_VALUE = NO_VALUE_NUMBER;
constexpr double NO_VALUE_READING = NO_VALUE_NUMBER;

// A double as its IEEE 754 bits. Handed around as an integer, it never
// passes through the x87, where a signalling NaN would raise an exception
// and a denormal set a flag of the host's. Same size and layout as the
// double it stands for.
struct double_bits {
    uint64_t bits;
};

// The identity texts and the name of no channel (a single NUL byte), under
// the symbols that answers.h gives them for the glue.
extern "C" const char EMPTY_TEXT_SYMBOL[], TITLE_SYMBOL[], DESCRIPTION_SYMBOL[];

namespace channels {

// One row of the channel table: how a channel is asked for, where its field
// stands in the 16-character reply (positions from 1), how ea scales it, and
// its two names.
struct channel_row {
    const unsigned char *command;
    int32_t command_length;
    int32_t field_start;
    int32_t field_length;
    int32_t scale;
    const char *integer_name;
    const char *real_name;
};

// The row of channel 0, 1 or 2; null for every other number.
const channel_row *channel_lookup(int32_t channel);

// The name of no channel.
constexpr const char *EMPTY_TEXT = EMPTY_TEXT_SYMBOL;

// Strict, locale-free conversion of a decimal text that ends at its length or
// at its first NUL byte. Answers false when the text is not a number.
bool parse_decimal(const unsigned char *text, int32_t length, double *value);

// The nearest 64-bit integer, halves to even. Answers false when the value
// is not a number, infinite, or its nearest integer lies outside the signed
// 64-bit range. Integer arithmetic on the value's bits: no x87 state is read
// or changed, so it serves entry points that leave the x87 to the host.
bool round_even(long double value, int64_t *result);
bool round_even(double_bits value, int64_t *result);

// How the names read: a marks the analog family, b the logic lines; a name
// that begins with e answers the value of a channel, s sets one (channel and
// value, answers a value), rs reads a set value back, n answers a name text;
// a trailing d is the real-valued form, with doubles for its value and result.
// So ead reads a channel as a double, nea names ea's integer reading, and nsb
// names the logic line that sb would set. The logic family has no d forms.
double ead(int32_t channel);
int32_t ea(int32_t channel);
const char *nea(int32_t channel);
const char *nead(int32_t channel);

int32_t sa(int32_t channel, int32_t value);
const char *nsa();
double sad(int32_t channel, double value);
const char *nsad(int32_t channel);
int32_t rsa(int32_t channel);
double rsad(int32_t channel);
int32_t eb(int32_t channel);
const char *neb(int32_t channel);
int32_t sb(int32_t channel, int32_t value);
const char *nsb(int32_t channel);
int32_t rsb(int32_t channel);
const char *titre();
const char *detail();

}  // namespace channels
