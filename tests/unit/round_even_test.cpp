// round_even on extended values, the edges of the 64-bit range included.
#include "channels/channels.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

struct rounding_case {
    long double value;
    bool has_integer;
    int64_t expected;
};

const rounding_case ROUNDING_CASES[] = {
    {0.5L, true, 0},
    {1.5L, true, 2},
    {2.5L, true, 2},
    {-0.5L, true, 0},
    {-1.5L, true, -2},
    {-2.5L, true, -2},
    {267.49999999999998L, true, 267},
    {0x1p63L - 1.0L, true, INT64_MAX},
    {0x1p63L - 1.5L, true, INT64_MAX - 1},  // a half: to the even neighbour
    {0x1p63L - 0.5L, false, 0},             // its nearest integer is 2^63
    {0x1p63L, false, 0},
    {-0x1p63L, true, INT64_MIN},
    {-0x1p63L - 1.0L, false, 0},
    {INFINITY, false, 0},
    {-INFINITY, false, 0},
    {NAN, false, 0},
};

TEST(RoundEven, HalvesToEvenWithinTheSigned64BitRange)
{
    for (const rounding_case &c : ROUNDING_CASES) {
        int64_t rounded = 12345;
        EXPECT_EQ(channels::round_even(c.value, &rounded), c.has_integer) << (double)c.value;
        if (c.has_integer) {
            EXPECT_EQ(rounded, c.expected) << (double)c.value;
        }
    }
}

}  // namespace
