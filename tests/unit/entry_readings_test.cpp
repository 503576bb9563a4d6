// Readings through the exported forms, with the fake meter answering: the
// scaled integer reading, the single-precision forms, double channel numbers
// and the result cells of the pointer forms.
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

// A reply whose channel field, starting at position 5, is `field`.
std::string reply_with_field(const std::string &field)
{
    return "RD  " + field + " \r";
}

host_call read_native(const char *name, int32_t channel, const std::string &reply)
{
    fake::reset();
    fake::script_bytes(reply);
    return call_builder(name).arg(static_cast<int32_t>(channel)).run();
}

host_call read_std(const char *name, int32_t channel, const std::string &reply)
{
    fake::reset();
    fake::script_bytes(reply);
    return call_builder(name).arg(static_cast<int32_t>(channel)).run();
}

struct scaled_case {
    int32_t channel;
    const char *field;  // what the meter sends in the channel's field
    int32_t expected;   // ea: hundredths of pH, millivolts, tenths of a degree
};

const scaled_case SCALED_CASES[] = {
    // Halves go to the even integer, never away from zero.
    {1, "12.5", 12},
    {1, "13.5", 14},
    {1, "-0.5", 0},
    {1, "-1.5", -2},
    {0, "0.125", 12},
    {0, "0.375", 38},
    // The double nearest 2.675 lies below it, the one nearest 0.005 above:
    // only an unrounded product shows it.
    {0, "2.675", 267},
    {0, "0.005", 1},
    {0, "-2.675", -267},
    // Ordinary readings.
    {0, " 7.00", 700},
    {0, "7.012", 701},
    {0, "99999", 9999900},
    {0, "-9999", -999900},
    {1, "-123", -123},
    {1, "9999", 9999},
    {2, "25", 250},
    {2, "-9", -90},
    {0, "-0.00", 0},
    {1, "-0.0", 0},
    // Failed readings: the filler or a unit in the field.
    {0, "", -77700},
    {1, "", -777},
    {2, "", -7770},
    {0, "7.0pH", -77700},
    {1, "12,5", -777},
    // Exponent forms beyond the 32-bit range keep the low 32 bits.
    {1, " 3E9", -1294967296},   // 3000000000 - 2^32
    {1, "-3E9", 1294967296},   // -3000000000 + 2^32
    {1, " 4E9", -294967296},    // 4000000000 - 2^32
    {1, "9E18", -494665728},   // 9000000000000000000 mod 2^32
    {0, "-9E16", 494665728},
    {0, " 5E10", 658067456},    // 5000000000000 mod 2^32
    {0, " 9E16", -494665728},   // 9E18 again, after the scale of 100
    // Beyond the 64-bit range, or infinite: the failed value of the channel.
    {1, "1E19", -777},
    {0, "-1E17", -77700},
    {1, "9E99", -777},
    {0, " 1E17", -77700},
    {0, "-1E99", -77700},
    {0, "1E999", -77700},
    {0, "E5120", -77700},
};

class ScaledReading : public testing::TestWithParam<scaled_case> {};

TEST_P(ScaledReading, NativeAndStdFormsAnswerTheRoundedProduct)
{
    const scaled_case &c = GetParam();
    const std::string reply = reply_with_field(c.field);
    EXPECT_EQ(result_int(read_native("ea", c.channel, reply)), c.expected);
    EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), 1u);
    EXPECT_EQ(result_int(read_std("stdea", c.channel, reply)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, ScaledReading, testing::ValuesIn(SCALED_CASES));

TEST(ScaledReading, ChannelsOutsideTheTableNeverTouchTheLine)
{
    for (int32_t channel : {3, -1, 2147483647, INT32_MIN, 100}) {
        EXPECT_EQ(result_int(read_native("ea", channel, reply_with_field("7.012"))), -777);
        EXPECT_TRUE(fake::calls().empty()) << channel;
        EXPECT_EQ(result_int(read_std("stdea", channel, reply_with_field("7.012"))), -777);
        EXPECT_TRUE(fake::calls().empty()) << channel;
    }
}

// A std form gives the same answer as the native form it reaches.
TEST(StdForms, AnswerAsTheirNativeForms)
{
    const char *replies[] = {"RD  7.012 \r", "RD  -12.5 \r", "", "RD  E5120 \r", "RD  -0.00 \r"};
    for (const char *reply : replies)
        for (int32_t channel : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << reply << " channel " << channel);
            EXPECT_EQ(result_int(read_std("stdea", channel, reply)),
                      result_int(read_native("ea", channel, reply)));
            EXPECT_EQ(bits_of(host_call_real(read_std("stdead", channel, reply))),
                      bits_of(host_call_real(read_native("ead", channel, reply))));
        }
}

struct single_case {
    int32_t channel;
    const char *field;
    double expected;  // the single nearest the reading, written as a double
};

const single_case SINGLE_CASES[] = {
    {1, "7.01", 7.010000228881836},
    {0, "7.012", 7.01200008392334},
    {1, " 0.1", 0.10000000149011612},
    {1, "-0.3", -0.30000001192092896},
    {0, "25.75", 25.75},
    {1, "-777", -777.0},
    {1, "", -777.0},            // a failed reading converts exactly
    {0, "34E37", 3.3999999521443642e38},
    {0, "35E37", INFINITY},     // beyond the single range
    {1, "1E50", INFINITY},
    {0, "-1E50", -INFINITY},
    {0, "E5120", INFINITY},     // an infinite reading stays infinite
    {0, "-0.00", -0.0},
};

class SingleReading : public testing::TestWithParam<single_case> {};

TEST_P(SingleReading, IsTheNearestSingle)
{
    const single_case &c = GetParam();
    host_call call = read_std("stdeas", c.channel, reply_with_field(c.field));
    EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row_of("stdeas")));
    EXPECT_EQ(host_call_x87_depth(call), entry_x87_depth_after(row_of("stdeas")));
    EXPECT_EQ(bits_of(static_cast<double>(host_call_single(call))), bits_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Fields, SingleReading, testing::ValuesIn(SINGLE_CASES));

TEST(SingleForms, OutputFormsAnswerNoValueWhateverTheValue)
{
    const float values[] = {1.5f, -0.0f, NAN, INFINITY, -INFINITY, 3.4e38f, 1e-45f};
    for (float value : values) {
        host_call call = call_builder("stdsas").arg(0).arg(value).run();
        EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row_of("stdsas")));
        EXPECT_EQ(host_call_single(call), -777.0f);
    }
    for (int32_t channel : {0, 1, 2, -1, 99})
        EXPECT_EQ(host_call_single(call_builder("stdrsas").arg(channel).run()), -777.0f);
}

// What a double channel number selects, seen through the reading it makes
// and the name it gets. The reply gives each channel its own reading.
const std::string DISTINCT_REPLY = "RD  25.75 \r";

enum class selects { channel_0, channel_1, channel_2, other_channel, no_channel };

struct channel_case {
    double channel;
    selects expected;
};

const channel_case CHANNEL_CASES[] = {
    {0.0, selects::channel_0},
    {-0.0, selects::channel_0},
    {1.0, selects::channel_1},
    {0.5, selects::channel_0},
    {1.5, selects::channel_2},
    {2.5, selects::channel_2},
    {2.4999, selects::channel_2},
    {0.4999999999999999, selects::channel_0},
    {-0.4, selects::channel_0},
    {-0.5, selects::channel_0},
    {1.4999999999999998, selects::channel_1},
    {4294967296.0, selects::channel_0},       // 2^32
    {4294967298.0, selects::channel_2},       // 2^32 + 2
    {-4294967295.0, selects::channel_1},      // -2^32 + 1
    {-9223372036854775808.0, selects::channel_0},  // -2^63, low 32 bits 0
    {-1.5, selects::other_channel},           // -2
    {3.49, selects::other_channel},
    {2147483648.0, selects::other_channel},   // 2^31 wraps to INT32_MIN
    {NAN, selects::no_channel},
    {-NAN, selects::no_channel},
    {INFINITY, selects::no_channel},
    {-INFINITY, selects::no_channel},
    {1e300, selects::no_channel},
    {-1e300, selects::no_channel},
    {9223372036854775808.0, selects::no_channel},  // 2^63
};

double reading_of(selects s)
{
    switch (s) {
    case selects::channel_0: return 25.75;
    case selects::channel_1: return 25.7;
    case selects::channel_2: return 25.0;
    default: return -777.0;
    }
}

std::string name_of(selects s)
{
    switch (s) {
    case selects::channel_0: return "pH";
    case selects::channel_1: return "mV";
    case selects::channel_2: return "T\xB0" "C";
    default: return "";
    }
}

class DoubleChannel : public testing::TestWithParam<channel_case> {};

TEST_P(DoubleChannel, SelectsTheRoundedChannel)
{
    const channel_case &c = GetParam();
    for (const char *name : {"eadouble", "stdeadouble"}) {
        SCOPED_TRACE(name);
        fake::reset();
        fake::script_bytes(DISTINCT_REPLY);
        host_call call = call_builder(name).arg(c.channel).run();
        EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row_of(name)));
        EXPECT_EQ(bits_of(host_call_real(call)), bits_of(reading_of(c.expected)));
        EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), c.expected == selects::no_channel ? 0u : 1u);
    }
    for (const char *name : {"neadouble", "stdneadouble"}) {
        const char *text = result_text(call_builder(name).arg(c.channel).run());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), name_of(c.expected)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DoubleChannel, testing::ValuesIn(CHANNEL_CASES));

TEST(DoubleChannel, SignallingNanSelectsNoChannel)
{
    // Handed over as its bits: the host never loads it onto the x87 stack.
    fake::reset();
    fake::script_bytes(DISTINCT_REPLY);
    double signalling_nan;
    const uint64_t bits = 0x7FF0000000000001ull;
    memcpy(&signalling_nan, &bits, sizeof bits);
    host_call call = call_builder("eadouble").arg(signalling_nan).run();
    EXPECT_EQ(host_call_real(call), -777.0);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(host_call_status_word_after(call) & 0x3f, 0);
}

TEST(DoubleForms, IntegerAnswersWidenExactly)
{
    for (double channel : {0.0, 2.0, 99.0, static_cast<double>(NAN)}) {
        EXPECT_EQ(bits_of(host_call_real(call_builder("rsbdouble").arg(channel).run())),
                  bits_of(0.0));
        EXPECT_EQ(bits_of(host_call_real(call_builder("stdebdouble").arg(channel).run())),
                  bits_of(-777.0));
        EXPECT_EQ(bits_of(host_call_real(call_builder("sbdouble").arg(channel).arg(1.0).run())),
                  bits_of(-777.0));
    }
}

// PSAD only reads the caller's double: the bytes around it and the double
// itself stay as they were, aligned or not.
TEST(PointerForms, PsadLeavesTheCallersDoubleAlone)
{
    const uint64_t patterns[] = {0x3FF8000000000000ull /* 1.5 */, 0x8000000000000000ull /* -0.0 */,
                                 0x7FF0000000000001ull /* signalling NaN */,
                                 0x7FEFFFFFFFFFFFFFull /* largest double */};
    for (uint64_t pattern : patterns)
        for (size_t offset : {8u, 13u}) {
            unsigned char guarded[32];
            for (size_t k = 0; k < sizeof guarded; k++)
                guarded[k] = static_cast<unsigned char>(0xA5 ^ k);
            memcpy(guarded + offset, &pattern, sizeof pattern);
            unsigned char before[sizeof guarded];
            memcpy(before, guarded, sizeof guarded);

            fake::reset();
            host_call call = call_builder("PSAD")
                                 .arg(0)
                                 .arg(reinterpret_cast<const double *>(guarded + offset))
                                 .run();
            EXPECT_EQ(memcmp(guarded, before, sizeof guarded), 0);
            const double *cell = result_cell(call);
            ASSERT_NE(cell, nullptr);
            EXPECT_FALSE(reinterpret_cast<const unsigned char *>(cell) >= guarded &&
                         reinterpret_cast<const unsigned char *>(cell) < guarded + sizeof guarded);
            EXPECT_EQ(bits_of(*cell), 0xC088480000000000ull);
            EXPECT_TRUE(fake::calls().empty());
        }
}

TEST(PointerForms, EachHasItsOwnCell)
{
    const double value = 2.0;
    const double *reading_cell = result_cell(read_native("peaD", 0, reply_with_field(" 7.01")));
    const double *answer_cell = result_cell(call_builder("PSAD").arg(0).arg(&value).run());
    EXPECT_NE(reading_cell, answer_cell);
    EXPECT_EQ(*reading_cell, 7.01);
    EXPECT_EQ(*answer_cell, -777.0);
    // The next reading overwrites the cell, at the same address.
    EXPECT_EQ(result_cell(read_native("peaD", 1, reply_with_field("-1.5"))), reading_cell);
    EXPECT_EQ(*reading_cell, -1.5);
}

}  // namespace
