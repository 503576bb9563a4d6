// Hosts set the x87 control word as they like. The answers must be those of
// the library's own control word whatever the host runs under, no exception
// may reach the host, and the host's control word and pending exception
// flags must come back as they were.
#include "support/entry_table.h"

#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace {

struct control_word_case {
    uint16_t control_word;
    const char *what;
};

// Precision control is bits 8-9, rounding control bits 10-11, the
// exception masks bits 0-5 (precision is bit 5).
const control_word_case HOSTILE_WORDS[] = {
    {0x007f, "24-bit precision"},
    {0x027f, "53-bit precision"},
    {0x077f, "rounding down"},
    {0x0b7f, "rounding up"},
    {0x0f7f, "rounding toward zero"},
    {0x0360, "every exception unmasked but precision"},
    {0x0e60, "53-bit, toward zero, unmasked"},
    {0x0460, "24-bit, down, unmasked"},
};

// On x86-64 the host's MXCSR too: bits 0-5 flags, 6 denormals-are-zero,
// 7-12 exception masks, 13-14 rounding, 15 flush-to-zero. Each x87 word is
// paired with one of these in turn.
const uint32_t HOSTILE_MXCSRS[] = {
    0xffc0,  // toward zero, flush-to-zero, denormals-are-zero, all masked
    0x2000,  // rounding down, every exception unmasked
    0x5fa0,  // rounding up, all masked, the precision flag set
    0x9f81,  // flush-to-zero, all masked, the invalid flag set
};

// The host's state: its control word, and as pending flags either none or
// every exception it masks (an unmasked flag would trap in the host itself).
std::vector<host_setting> hostile_states()
{
    std::vector<host_setting> states;
    int k = 0;
    for (const control_word_case &w : HOSTILE_WORDS) {
        host_setting s;
        s.control_word = w.control_word;
        s.mxcsr = HOSTILE_MXCSRS[k++ % (sizeof HOSTILE_MXCSRS / sizeof HOSTILE_MXCSRS[0])];
        states.push_back(s);
        s.pending_flags = w.control_word & 0x3f;
        states.push_back(s);
    }
    return states;
}

std::string describe(const host_setting &s)
{
    char text[80];
    snprintf(text, sizeof text, "control word %04x, pending %02x, MXCSR %04x", s.control_word,
             s.pending_flags, s.mxcsr);
    return text;
}

TEST(HostControlWord, EveryEntryPointAnswersAndGivesTheStateBack)
{
    for (const host_setting &state : hostile_states()) {
        SCOPED_TRACE(describe(state));
        for (const entry_row &e : ENTRY_ROWS)
            expect_entry_row(e, state, call_entry_row(e, state));
    }
}

// A host may enter with an exception pending that it has unmasked: its next
// waiting x87 instruction would trap. No entry point may be that
// instruction; each hands the exception back still pending.
TEST(HostControlWord, NoEntryPointTrapsOnAnExceptionTheHostLeftPending)
{
    struct pending_case {
        uint16_t control_word;
        uint16_t pending_flags;
    };
    const pending_case cases[] = {
        {0x037e, 0x01},  // invalid operation unmasked and pending
        {0x0360, 0x04},  // everything but precision unmasked, zero divide pending
        {0x0b60, 0x3f},  // rounding up, every flag pending
    };
    for (const pending_case &p : cases) {
        host_setting state;
        state.control_word = p.control_word;
        state.pending_flags = p.pending_flags;
        SCOPED_TRACE(describe(state));
        for (const entry_row &e : ENTRY_ROWS)
            expect_entry_row(e, state, call_entry_row(e, state));
    }
}

// ---- the numeric tables through the reading forms ----

struct reply_case {
    int32_t channel;
    std::string reply;
    bool known;            // the reading below is known independently
    double reading;
    bool scaled_known;     // the answer of ea below is known independently
    int32_t scaled;
};

reply_case plain(int32_t channel, std::string reply, double reading, int32_t scaled)
{
    return {channel, std::move(reply), true, reading, true, scaled};
}
reply_case reading_only(int32_t channel, std::string reply, double reading)
{
    return {channel, std::move(reply), true, reading, false, 0};
}
// Answers compared with those under the default control word only.
reply_case as_default(int32_t channel, std::string reply)
{
    return {channel, std::move(reply), false, 0.0, false, 0};
}

const double INF = HUGE_VAL;

// Fields are at positions 5-9 (pH), 5-8 (mV) and 5-6 (°C); a number that
// is no channel converts the whole reply, ended here by a NUL byte.
const std::vector<reply_case> REPLY_CASES = {
    plain(0, "pH  7.012 \r\n", 7.012, 701),
    // The exact product: a product rounded to double first would give 268.
    plain(0, "pH  2.675 \r\n", 2.675, 267),
    plain(0, "pH  0.005 \r\n", 0.005, 1),
    plain(0, "pH  0.125 \r\n", 0.125, 12),
    plain(0, "pH  0.375 \r\n", 0.375, 38),
    plain(1, "mV  12.5 \r\n", 12.5, 12),
    plain(1, "mV  13.5 \r\n", 13.5, 14),
    plain(1, "mV  -0.5 \r\n", -0.5, 0),
    plain(1, "mV  -1.5 \r\n", -1.5, -2),
    plain(1, "mV  -123 \r\n", -123.0, -123),
    plain(2, "t   25.0\r\n", 25.0, 250),
    plain(0, "pH  -0.00\r\n", -0.0, 0),
    plain(0, "pH  .    \r\n", -777.0, -77700),  // trailing spaces fail
    plain(0, "", -777.0, -77700),
    // Exponents: overflow of the extended range, and beyond the doubles.
    plain(0, "pH  E5120\r\n", INF, -77700),
    reading_only(0, "pH  -E512\r\n", -0.0),
    plain(0, "pH  9E999\r\n", INF, -77700),
    as_default(0, "pH  1E308\r\n"),
    as_default(0, "pH  1E-99\r\n"),
    as_default(1, "mV  9E99\r\n"),
    reading_only(7, std::string("1E5000\0", 7), INF),
    reading_only(7, std::string("1E4932\0", 7), INF),
    reading_only(7, std::string("-1E4931\0", 8), -INF),
    reading_only(7, std::string("1E-5000\0", 8), 0.0),
    reading_only(7, std::string("9E-4950\0", 8), 0.0),
    reading_only(7, std::string("1E4294967296\0", 13), 1.0),  // the exponent wraps to 0
    reading_only(7, std::string("1E4294967295\0", 13), 0.1),  // ... and to -1
    as_default(7, std::string("4.9E-324\0", 9)),
    as_default(7, std::string("2.2250738585072011E-308\0", 24)),
};

// What the reading forms answered for one reply, as bit patterns.
struct reading_answers {
    uint64_t ead, stdead, eadouble, stdeadouble, peaD;
    uint32_t stdeas;
    int32_t ea, stdea;
    bool operator==(const reading_answers &o) const
    {
        return ead == o.ead && stdead == o.stdead && eadouble == o.eadouble &&
               stdeadouble == o.stdeadouble && peaD == o.peaD && stdeas == o.stdeas &&
               ea == o.ea && stdea == o.stdea;
    }
};

uint32_t single_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One call with the reply scripted; checks the host's state came back.
host_call read_with(const reply_case &r, const host_setting &s, call_builder b)
{
    fake::reset();
    fake::script_bytes(r.reply);
    b.control_word(s.control_word).pending_flags(s.pending_flags).mxcsr(s.mxcsr);
#if defined(__i386__)
    b.misalign(s.misalign);
#endif
    host_call c = b.run();
    EXPECT_EQ(host_call_control_word_after(c), s.control_word) << r.reply;
    EXPECT_EQ(host_call_status_word_after(c) & 0x3f, s.pending_flags) << r.reply;
    EXPECT_EQ(fake::open_count(), 0);
    return c;
}

reading_answers read_all_forms(const reply_case &r, const host_setting &s)
{
    uint32_t ch = static_cast<uint32_t>(r.channel);
    double dch = r.channel;
    reading_answers a;
    a.ead = bits_of(host_call_real(read_with(r, s, call_builder("ead").arg(ch))));
    a.stdead = bits_of(host_call_real(read_with(r, s, call_builder("stdead").arg(ch))));
    a.eadouble = bits_of(host_call_real(read_with(r, s, call_builder("eadouble").arg(dch))));
    a.stdeadouble = bits_of(host_call_real(read_with(r, s, call_builder("stdeadouble").arg(dch))));
    a.peaD = bits_of(*result_cell(read_with(r, s, call_builder("peaD").arg(ch))));
    a.stdeas = single_bits(
        host_call_single(read_with(r, s, call_builder("stdeas").arg(ch))));
    a.ea = result_int(read_with(r, s, call_builder("ea").arg(ch)));
    a.stdea = result_int(read_with(r, s, call_builder("stdea").arg(ch)));
    return a;
}

void expect_known_answers(const reply_case &r, const reading_answers &a)
{
    if (r.known) {
        uint64_t reading = bits_of(r.reading);
        EXPECT_EQ(a.ead, reading);
        EXPECT_EQ(a.stdead, reading);
        EXPECT_EQ(a.eadouble, reading);
        EXPECT_EQ(a.stdeadouble, reading);
        EXPECT_EQ(a.peaD, reading);
        EXPECT_EQ(a.stdeas, single_bits(static_cast<float>(r.reading)));
    }
    if (r.scaled_known) {
        EXPECT_EQ(a.ea, r.scaled);
        EXPECT_EQ(a.stdea, r.scaled);
    }
}

TEST(HostControlWord, ReadingsAreThoseOfTheDefaultWord)
{
    for (const reply_case &r : REPLY_CASES) {
        SCOPED_TRACE("channel " + std::to_string(r.channel) + " reply \"" + r.reply + "\"");
        reading_answers baseline = read_all_forms(r, host_setting{});
        expect_known_answers(r, baseline);
        for (const host_setting &s : hostile_states()) {
            SCOPED_TRACE(describe(s));
            EXPECT_TRUE(read_all_forms(r, s) == baseline);
        }
    }
}

// ---- double channel arguments ----

struct channel_argument_case {
    double channel;
    int32_t rounded;  // the channel it selects; -1 for none
};

const double NAN_VALUE = __builtin_nan("");

// Halves go to the even neighbour; chosen so that rounding down, up or
// toward zero would select another channel.
const channel_argument_case CHANNEL_ARGUMENTS[] = {
    {0.0, 0}, {0.5, 0}, {-0.5, 0}, {0.7, 1}, {-0.3, 0}, {1.5, 2}, {2.5, 2},
    {1.4999999999999998, 1}, {0.49999999999999994, 0}, {2.5000000000000004, -1},
    {4294967296.0, 0}, {4294967297.0, 1}, {4294967298.0, 2}, {-4294967296.0, 0},
    {1e300, -1}, {INF, -1}, {-INF, -1}, {NAN_VALUE, -1},
    // Whole numbers, read off the high word up to 2^21; a fraction bit in
    // either word goes the whole way.
    {-0.0, 0}, {1.0, 1}, {2.0, 2}, {3.0, -1}, {-1.0, -1}, {-2.0, -1}, {0x1p20 + 1, -1},
    {0x1p21 + 1, -1}, {1.0 + 0x1p-19, 1}, {2.0 - 0x1p-19, 2}, {1.0 + 0x1p-32, 1},
    {-4294967295.0, 1}, {-4294967294.0, 2},
};

std::string name_of_channel(int32_t channel)
{
    const char *names[] = {"pH", "mV", "T\xb0" "C"};
    return channel >= 0 && channel <= 2 ? names[channel] : "";
}

TEST(HostControlWord, DoubleChannelsRoundToNearestEven)
{
    std::vector<host_setting> states = hostile_states();
    states.push_back(host_setting{});
    for (const host_setting &s : states) {
        SCOPED_TRACE(describe(s));
        for (const channel_argument_case &a : CHANNEL_ARGUMENTS) {
            SCOPED_TRACE(a.channel);
            for (const char *form : {"neadouble", "stdneadouble"}) {
                host_call c = call_builder(form)
                                  .arg(a.channel)
                                  .control_word(s.control_word)
                                  .pending_flags(s.pending_flags)
                                  .run();
                EXPECT_EQ(std::string(result_text(c)), name_of_channel(a.rounded)) << form;
                EXPECT_EQ(host_call_control_word_after(c), s.control_word);
                EXPECT_EQ(host_call_status_word_after(c) & 0x3f, s.pending_flags);
            }
            // The reading asks the rounded channel: its command reaches the line.
            fake::reset();
            host_call c = call_builder("eadouble")
                              .arg(a.channel)
                              .control_word(s.control_word)
                              .pending_flags(s.pending_flags)
                              .run();
            EXPECT_EQ(bits_of(host_call_real(c)), bits_of(-777.0));
            std::string sent;
            for (const fakeline_call &w : fake::calls_of(FAKE_WRITE))
                sent += static_cast<char>(w.argument);
            const char *commands[] = {"?RD pH\r", "?RD mV\r", "?RD t\r"};
            EXPECT_EQ(sent, a.rounded >= 0 && a.rounded <= 2 ? commands[a.rounded] : "");
        }
    }
}

// ---- arguments that are no numbers, under every exception unmasked ----

double double_from_bits(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}
float single_from_bits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

const double SIGNALLING_NAN = double_from_bits(0x7ff0000000000001ull);
const double NEGATIVE_SIGNALLING_NAN = double_from_bits(0xfff4000000000000ull);
const float SIGNALLING_NAN_SINGLE = single_from_bits(0x7f800001u);
const double DENORMAL = double_from_bits(1);

TEST(HostControlWord, NoExceptionReachesAHostThatUnmasksThem)
{
    const double odd_values[] = {SIGNALLING_NAN, NEGATIVE_SIGNALLING_NAN, NAN_VALUE, INF, -INF,
                                 1e300, DENORMAL};
    // Each x87 word with an MXCSR that unmasks every SSE exception too, plain,
    // with flush-to-zero and denormals-are-zero, and rounding toward zero.
    const struct {
        uint16_t cw;
        uint32_t mxcsr;
    } unmasked[] = {{0x0360, 0x0000}, {0x0e60, 0x8040}, {0x0460, 0x6000}};
    for (const auto &u : unmasked) {
        const uint16_t cw = u.cw;
        for (double v : odd_values) {
            SCOPED_TRACE(testing::Message() << "control word " << cw << " value bits "
                                            << bits_of(v));
            struct {
                call_builder call;
                answer_kind kind;
                double answer;
                bool reads_rounded_channel = false;
            } calls[] = {
                {call_builder("eadouble").arg(v), answer_kind::real, -777.0, true},
                {call_builder("stdeadouble").arg(v), answer_kind::real, -777.0, true},
                {call_builder("neadouble").arg(v), answer_kind::text, 0},
                {call_builder("sadouble").arg(v).arg(v), answer_kind::real, -777.0},
                {call_builder("stdsadouble").arg(v).arg(v), answer_kind::real, -777.0},
                {call_builder("sbdouble").arg(v).arg(v), answer_kind::real, -777.0},
                {call_builder("stdsbdouble").arg(v).arg(v), answer_kind::real, -777.0},
                {call_builder("rsbdouble").arg(v), answer_kind::real, 0.0},
                {call_builder("sad").arg(0).arg(v), answer_kind::real, -777.0},
                {call_builder("stdsad").arg(0).arg(v), answer_kind::real, -777.0},
                {call_builder("PSAD").arg(0).arg(&v), answer_kind::cell, -777.0},
            };
            for (auto &k : calls) {
                fake::reset();
                host_call c = k.call.control_word(cw).pending_flags(0x20).mxcsr(u.mxcsr).run();
                if (k.kind == answer_kind::text)
                    EXPECT_STREQ(result_text(c), v == DENORMAL ? "pH" : "");
                else if (k.kind == answer_kind::cell)
                    EXPECT_EQ(bits_of(*result_cell(c)), bits_of(k.answer));
                else
                    EXPECT_EQ(bits_of(host_call_real(c)), bits_of(k.answer));
                EXPECT_EQ(host_call_control_word_after(c), cw);
                EXPECT_EQ(host_call_status_word_after(c) & 0x3f, 0x20);
#if defined(__x86_64__)
                EXPECT_EQ(c.mxcsr_after, u.mxcsr);
#endif
                // Only a denormal channel rounds to a channel (0) that is read;
                // the meter is silent, so the reading fails all the same.
                bool reads = k.reads_rounded_channel && v == DENORMAL;
                EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), reads ? 1u : 0u);
            }
            host_call s = call_builder("stdsas")
                              .arg(0)
                              .arg(SIGNALLING_NAN_SINGLE)
                              .control_word(cw)
                              .pending_flags(0x20)
                              .mxcsr(u.mxcsr)
                              .run();
            EXPECT_EQ(host_call_single(s), -777.0f);
            EXPECT_EQ(host_call_control_word_after(s), cw);
            EXPECT_EQ(host_call_status_word_after(s) & 0x3f, 0x20);
#if defined(__x86_64__)
            EXPECT_EQ(s.mxcsr_after, u.mxcsr);
#endif
        }
    }
}

#if defined(__i386__)
// A host that calls with values on the x87 stack, which the conventions
// forbid, gets from a row that hands back a floating constant the answer on
// top of up to seven values. With all eight registers in use a load
// overflows under masked exceptions and answers the indefinite NaN; whether
// the answer is that NaN or the number depends on the code the compiler made
// of the form, so either is taken. Either way the host's control word and
// flags come back, and a host that unmasks invalid operations sees no trap.
TEST(HostX87Stack, ConstantRowsAnswerOverTheValuesTheHostLeft)
{
    const uint64_t INDEFINITE = 0xfff8000000000000ull;  // as a double
    const struct {
        uint16_t control_word;
        uint16_t pending_flags;
    } hosts[] = {{0x037f, 0x00}, {0x037f, 0x20}, {0x037e, 0x00}, {0x0f60, 0x20}};
    for (const entry_row &e : ENTRY_ROWS) {
        if (e.row->floating_point != floating_use::CONSTANT)
            continue;
        SCOPED_TRACE(e.name);
        for (const auto &h : hosts) {
            for (uint32_t values : {1u, 7u, 8u}) {
                SCOPED_TRACE(testing::Message() << "control word " << h.control_word << ", pending "
                                                << h.pending_flags << ", " << values << " values");
                fake::reset();
                host_call c = entry_row_call(e)
                                  .control_word(h.control_word)
                                  .pending_flags(h.pending_flags)
                                  .x87_values(values)
                                  .run();
                const bool full = values == 8;
                EXPECT_EQ(host_call_x87_depth(c), full ? 8 : static_cast<int>(values) + 1);
                uint64_t answer = bits_of(host_call_real(c));
                if (!full || answer != INDEFINITE) {
                    EXPECT_EQ(answer, bits_of(e.number));
                }
                EXPECT_EQ(host_call_control_word_after(c), h.control_word);
                EXPECT_EQ(host_call_status_word_after(c) & 0x3f, h.pending_flags);
                EXPECT_EQ(c.bytes_removed, e.removed);
                EXPECT_TRUE(host_call_kept_registers(c));
                EXPECT_TRUE(fake::calls().empty());
            }
        }
    }
}
#endif

}  // namespace
