#include "channels/channels.h"

#include <string.h>

namespace channels {

namespace {

constexpr uint64_t SIGN_LIMIT = UINT64_C(1) << 63;  // magnitude of INT64_MIN

// The signed result of a magnitude; false when it lies beyond 64 bits.
bool signed_result(bool negative, uint64_t magnitude, int64_t *result)
{
    if (negative) {
        if (magnitude > SIGN_LIMIT)
            return false;
        *result = static_cast<int64_t>(0 - magnitude);
    } else {
        if (magnitude >= SIGN_LIMIT)
            return false;
        *result = static_cast<int64_t>(magnitude);
    }
    return true;
}

// The nearest integer to significand * 2^exponent, halves to even, with the
// sign applied; false when it does not fit in 64 signed bits.
bool round_scaled(bool negative, uint64_t significand, int32_t exponent, int64_t *result)
{
    uint64_t magnitude;
    if (significand == 0) {
        magnitude = 0;
    } else if (exponent >= 0) {
        if (exponent >= 64 || significand > (UINT64_MAX >> exponent))
            return false;
        magnitude = significand << exponent;
    } else if (exponent < -64) {
        magnitude = 0;  // below 2^64 * 2^-65, a half
    } else {
        int32_t shift = -exponent;
        uint64_t kept = shift == 64 ? 0 : significand >> shift;
        uint64_t dropped = shift == 64 ? significand : significand & ((UINT64_C(1) << shift) - 1);
        uint64_t half = UINT64_C(1) << (shift - 1);
        bool up = dropped > half || (dropped == half && (kept & 1) != 0);
        magnitude = kept + (up ? 1 : 0);
    }
    return signed_result(negative, magnitude, result);
}

}  // namespace

bool round_even(long double value, int64_t *result)
{
    // x87 extended: 64-bit significand with its integer bit, then sign and a
    // 15-bit exponent biased by 16383.
    unsigned char bytes[10];
    memcpy(bytes, &value, sizeof bytes);
    uint64_t significand;
    memcpy(&significand, bytes, sizeof significand);
    unsigned sign_exponent = bytes[8] | (bytes[9] << 8);
    unsigned biased = sign_exponent & 0x7fff;
    if (biased == 0x7fff)
        return false;
    int32_t exponent = static_cast<int32_t>(biased == 0 ? 1 : biased) - 16383 - 63;
    return round_scaled((sign_exponent & 0x8000) != 0, significand, exponent, result);
}

// Each range of exponents takes its own short way.
bool round_even(double_bits value, int64_t *result)
{
    constexpr unsigned ONE_HALF = 1022, TWO_TO_52 = 1075, NOT_FINITE = 0x7ff;  // biased exponents
    uint64_t bits = value.bits;
    unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7ff;
    if (biased < ONE_HALF) {  // below one half, zero and the denormals among them
        *result = 0;
        return true;
    }
    if (biased == NOT_FINITE)
        return false;
    uint64_t significand = (bits & ((UINT64_C(1) << 52) - 1)) | UINT64_C(1) << 52;
    uint64_t magnitude;
    if (biased < TWO_TO_52) {
        // From one half to below 2^52: 1 to 53 bits of fraction, which the
        // shift leaves at the top of `dropped`, where a half is SIGN_LIMIT.
        unsigned shift = TWO_TO_52 - biased;
        uint64_t kept = significand >> shift;
        uint64_t dropped = significand << (64 - shift);
        bool up = dropped > SIGN_LIMIT || (dropped == SIGN_LIMIT && (kept & 1) != 0);
        magnitude = kept + (up ? 1 : 0);
    } else {
        // An integer already; from 2^64 on, too large for any 64 bits.
        unsigned shift = biased - TWO_TO_52;
        if (shift > 11)
            return false;
        magnitude = significand << shift;
    }
    return signed_result((bits >> 63) != 0, magnitude, result);
}

}  // namespace channels
