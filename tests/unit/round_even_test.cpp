// round_even on extended values and on doubles, the edges of the 64-bit
// range included. It reads the bits, so the x87 state must not matter.
#include "channels/channels.h"

#include <gtest/gtest.h>

#include <float.h>
#include <string.h>
#include <math.h>

namespace {

double_bits bits_of_double(double value)
{
    double_bits b;
    memcpy(&b.bits, &value, sizeof b.bits);
    return b;
}

struct rounding_case {
    long double value;
    bool has_integer;
    int64_t expected;
};

const rounding_case EXTENDED_CASES[] = {
    {0.0L, true, 0},
    {-0.0L, true, 0},
    {0.5L, true, 0},
    {1.5L, true, 2},
    {2.5L, true, 2},
    {-0.5L, true, 0},
    {-1.5L, true, -2},
    {-2.5L, true, -2},
    {0.49999999999999999999L, true, 0},
    {0.5000000000000000001L, true, 1},
    {267.49999999999998L, true, 267},
    {LDBL_MIN, true, 0},
    {LDBL_TRUE_MIN, true, 0},
    {0x1p-64L, true, 0},
    {0x1.8p-1L, true, 1},  // 0.75
    {0x1p63L - 1.0L, true, INT64_MAX},
    {0x1p63L - 1.5L, true, INT64_MAX - 1},  // a half: to the even neighbour
    {0x1p63L - 0.5L, false, 0},             // its nearest integer is 2^63
    {0x1p63L, false, 0},
    {-0x1p63L, true, INT64_MIN},
    {-0x1p63L - 1.0L, false, 0},
    {LDBL_MAX, false, 0},
    {INFINITY, false, 0},
    {-INFINITY, false, 0},
    {NAN, false, 0},
};

TEST(RoundEven, ExtendedHalvesToEvenWithinTheSigned64BitRange)
{
    for (const rounding_case &c : EXTENDED_CASES) {
        int64_t rounded = 12345;
        EXPECT_EQ(channels::round_even(c.value, &rounded), c.has_integer) << (double)c.value;
        if (c.has_integer) {
            EXPECT_EQ(rounded, c.expected) << (double)c.value;
        }
    }
}

const rounding_case DOUBLE_CASES[] = {
    {0.5, true, 0},
    {1.5, true, 2},
    {2.5, true, 2},
    {2.4999, true, 2},
    {-0.4, true, 0},
    {-1.5, true, -2},
    {0x1p32 + 2, true, 0x100000002},
    {0x1p52 + 1, true, 0x10000000000001},  // the last odd integers of a double
    {0x1p52 - 0.5, true, 0x10000000000000},  // the last half, to even
    {0x1p52 - 1.5, true, 0xffffffffffffe},
    {0x1p-1 - 0x1p-54, true, 0},           // the largest double below one half
    {0x1p0 - 0x1p-53, true, 1},
    {0x1p64 - 0x1p11, false, 0},            // the largest double below 2^64
    {0x1p64, false, 0},
    {-0x1p63 - 0x1p11, false, 0},
    {0x1p62 * 1.5, true, INT64_C(0x6000000000000000)},
    {DBL_TRUE_MIN, true, 0},
    {-DBL_MIN, true, 0},
    {-0x1p63, true, INT64_MIN},
    {0x1p63, false, 0},
    {1e300, false, 0},
    {-1e300, false, 0},
    {INFINITY, false, 0},
    {NAN, false, 0},
};

TEST(RoundEven, DoubleHalvesToEvenWithinTheSigned64BitRange)
{
    for (const rounding_case &c : DOUBLE_CASES) {
        int64_t rounded = 12345;
        double value = static_cast<double>(c.value);
        EXPECT_EQ(channels::round_even(bits_of_double(value), &rounded), c.has_integer) << value;
        if (c.has_integer) {
            EXPECT_EQ(rounded, c.expected) << value;
        }
    }
}

// The x87 agrees where both can answer: its rounding store in the default
// mode is an independent oracle for values inside the range.
TEST(RoundEven, AgreesWithTheX87RoundingStore)
{
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int k = 0; k < 200000; k++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double value;
        memcpy(&value, &state, sizeof value);
        value = ldexp(value, -static_cast<int>(state % 1100));  // spread over every scale
        if (!(fabs(value) < 0x1p62))
            continue;
        int64_t ours, x87 = llrint(value);
        ASSERT_TRUE(channels::round_even(bits_of_double(value), &ours)) << value;
        ASSERT_EQ(ours, x87) << value;
        ASSERT_TRUE(channels::round_even(static_cast<long double>(value) / 4, &ours)) << value;
        ASSERT_EQ(ours, llrintl(static_cast<long double>(value) / 4)) << value;
    }
}

}  // namespace
