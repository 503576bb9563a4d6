#include "channels/channels.h"
#include "channels/pow10_table.h"

namespace channels {

namespace {

// Exponents from here on overflow (or underflow) the extended range whatever
// the digits are.
constexpr int32_t EXPONENT_LIMIT = 5120;

// Extended values at or beyond this round to infinity as doubles: it lies
// halfway between the largest double and 2^1024.
constexpr long double DOUBLE_OVERFLOW_BOUND = 0x1.fffffffffffff8p1023L;

bool is_digit(unsigned char c)
{
    return static_cast<unsigned>(c - '0') < 10U;
}

// M scaled by 10^E (or divided by 10^-E) in three factors, each product or
// quotient rounded to the nearest extended number.
long double scale_by_power_of_ten(long double m, int32_t e)
{
    if (e == 0)
        return m;
    if (e >= EXPONENT_LIMIT)
        return __builtin_infl();
    if (e <= -EXPONENT_LIMIT)
        return 0.0L;
    int32_t magnitude = e > 0 ? e : -e;
    long double units = POW10_UNITS[magnitude % 32];
    long double thirtytwos = POW10_THIRTYTWOS[(magnitude / 32) % 16];
    long double five_twelves = POW10_FIVE_TWELVES[magnitude / 512];
    if (e > 0) {
        m *= units;
        if (magnitude / 32 % 16 != 0)
            m *= thirtytwos;
        if (magnitude >= 512)
            m *= five_twelves;
    } else {
        m /= units;
        if (magnitude / 32 % 16 != 0)
            m /= thirtytwos;
        if (magnitude >= 512)
            m /= five_twelves;
    }
    return m;
}

double nearest_double(long double value)
{
    // Said outright: converting an out-of-range value is undefined in C++.
    if (value >= DOUBLE_OVERFLOW_BOUND)
        return __builtin_inf();
    if (value <= -DOUBLE_OVERFLOW_BOUND)
        return -__builtin_inf();
    return static_cast<double>(value);
}

}  // namespace

bool parse_decimal(const unsigned char *text, int32_t length, double *value)
{
    int32_t end = 0;
    while (end < length && text[end] != '\0')
        end++;

    int32_t pos = 0;
    while (pos < end && text[pos] == ' ')
        pos++;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (pos == end)
        return false;

    long double mantissa = 0.0L;
    int32_t fraction_digits = 0;
    while (pos < end && is_digit(text[pos]))
        mantissa = mantissa * 10 + (text[pos++] - '0');
    if (pos < end && text[pos] == '.') {
        pos++;
        while (pos < end && is_digit(text[pos])) {
            mantissa = mantissa * 10 + (text[pos++] - '0');
            fraction_digits++;
        }
    }

    // The exponent wraps in 32 bits like the two's-complement integer it
    // is accumulated in; unsigned arithmetic gives that without overflow.
    uint32_t exponent = 0;
    if (pos < end && (text[pos] == 'E' || text[pos] == 'e')) {
        pos++;
        bool exponent_negative = false;
        if (pos < end && (text[pos] == '+' || text[pos] == '-'))
            exponent_negative = text[pos++] == '-';
        if (pos == end || !is_digit(text[pos]))
            return false;
        while (pos < end && is_digit(text[pos]))
            exponent = exponent * 10U + static_cast<uint32_t>(text[pos++] - '0');
        if (exponent_negative)
            exponent = 0U - exponent;
    }
    if (pos != end)
        return false;

    int32_t e = static_cast<int32_t>(exponent - static_cast<uint32_t>(fraction_digits));
    long double scaled = scale_by_power_of_ten(mantissa, e);
    *value = nearest_double(negative ? -scaled : scaled);
    return true;
}

}  // namespace channels
