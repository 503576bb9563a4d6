// The calling-convention glue alone, linked with recording stand-ins of the
// form functions: for every exported routine, which form it reaches, with
// which arguments in which order, and what becomes of the form's answer.
// Arguments are placed by the convention's rules (harness/entry_call), not
// where a C compiler would put them.
#include "form_standins.h"

#include "channels/channels.h"
#include "entry/entry.h"
#include "harness/entry_call.h"
#include "harness/hostcall.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

extern "C" {
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) void name();
#include "entry/exports.def"
#undef ENTRY
}

namespace {

struct exported_routine {
    const char *name;
    const void *address;
};

const exported_routine GLUE_ROUTINES[] = {
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    {#name, reinterpret_cast<const void *>(&name)},
#include "entry/exports.def"
#undef ENTRY
};

const void *routine(const char *name)
{
    for (const exported_routine &r : GLUE_ROUTINES)
        if (strcmp(r.name, name) == 0)
            return r.address;
    return nullptr;
}

// Argument values no other argument shares, so that a swap shows.
constexpr int32_t CHANNEL = 0x0C0A0001;
constexpr int32_t VALUE = -0x7A100002;
constexpr double CHANNEL_DOUBLE = 1234.5;
constexpr double VALUE_DOUBLE = -0.0625;
constexpr float VALUE_SINGLE = 3.25f;
const double PSAD_ARGUMENT = 6.5;

// The row's arguments in parameter order: the channel first, then the value.
std::vector<entry_argument> arguments_of(const export_row &row)
{
    std::vector<entry_argument> args;
    for (const char *kind = row.kinds; *kind != '\0'; kind++) {
        bool first = kind == row.kinds;
        switch (*kind) {
        case 'I': args.push_back(integer_argument(first ? CHANNEL : VALUE)); break;
        case 'P': args.push_back(address_argument(&PSAD_ARGUMENT)); break;
        case 'F': args.push_back(single_argument(VALUE_SINGLE)); break;
        case 'D':
        case 'R':
            args.push_back(double_argument(first ? CHANNEL_DOUBLE : VALUE_DOUBLE));
            args.back().kind = *kind;
            break;
        }
    }
    return args;
}

#if defined(__i386__)
constexpr uint32_t JUNK = 0x0BAD0BADu;
constexpr uint32_t MISALIGNMENTS[] = {0u, 4u, 8u, 12u};
#else
constexpr uint32_t MISALIGNMENTS[] = {0u};
#endif

host_call host_call_for(const export_row &row, uint32_t misalign, const host_fp_state &fp = {})
{
    host_call call = blank_host_call(routine(row.name));
    std::vector<entry_argument> args = arguments_of(row);
    place_entry_arguments(call, row, args.data(), static_cast<int>(args.size()));
    set_host_fp_state(call, fp);
#if defined(__i386__)
    call.misalign = misalign;
    // A word that belongs to the caller, above the arguments.
    host_call_push_word(call, JUNK);
#else
    (void)misalign;
#endif
    return call;
}

// What the form must have received, in C parameter order: the channel
// first, then the value; a rounded double as its bits.
form_record expected_record(const export_row &row)
{
    form_record r{};
    r.form = row.form;
    r.calls = 1;
    for (const entry_argument &a : arguments_of(row)) {
        switch (a.kind) {
        case 'I': r.ints[r.int_count++] = static_cast<int32_t>(a.bits); break;
        case 'D':
        case 'R': r.doubles[r.double_count++] = a.bits; break;
        case 'F':
            r.has_single = true;
            r.single = static_cast<uint32_t>(a.bits);
            break;
        case 'P': r.address = reinterpret_cast<const void *>(static_cast<uintptr_t>(a.bits)); break;
        }
    }
    return r;
}

void expect_record(const form_record &actual, const form_record &expected)
{
    ASSERT_NE(actual.form, nullptr);
    EXPECT_STREQ(actual.form, expected.form);
    EXPECT_EQ(actual.calls, expected.calls);
    ASSERT_EQ(actual.int_count, expected.int_count);
    for (int k = 0; k < expected.int_count; k++)
        EXPECT_EQ(actual.ints[k], expected.ints[k]) << "integer argument " << k;
    ASSERT_EQ(actual.double_count, expected.double_count);
    for (int k = 0; k < expected.double_count; k++)
        EXPECT_EQ(actual.doubles[k], expected.doubles[k]) << "double argument " << k;
    EXPECT_EQ(actual.has_single, expected.has_single);
    EXPECT_EQ(actual.single, expected.single);
    EXPECT_EQ(actual.address, expected.address);
}

#if defined(__i386__)
// The 80-bit form of a small whole number, for comparing ST(0) bit for bit.
std::string extended_bytes(long double value)
{
    unsigned char bytes[10];
    memcpy(bytes, &value, sizeof bytes);
    return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

// Rounded to the result's format: the stand-in's low bits are gone.
void expect_floating_result(const export_row &, const host_call &call, int position)
{
    std::string st0(reinterpret_cast<const char *>(call.st0), sizeof call.st0);
    EXPECT_EQ(st0, extended_bytes(position + 1));
}
#else
uint64_t bits(double value)
{
    uint64_t b;
    memcpy(&b, &value, sizeof b);
    return b;
}

// In XMM0, as a double or in its low 32 bits as a single.
void expect_floating_result(const export_row &row, const host_call &call, int position)
{
    if (row.result == result_type::SINGLE)
        EXPECT_EQ(static_cast<uint32_t>(call.result_xmm0), [&] {
            float f = static_cast<float>(position + 1);
            uint32_t b;
            memcpy(&b, &f, sizeof b);
            return b;
        }());
    else
        EXPECT_EQ(call.result_xmm0, bits(position + 1));
}
#endif

void expect_result(const export_row &row, const host_call &call)
{
    int position = standin_position(row.form);
    uint64_t word = host_call_result_word(call);
    switch (row.result) {
    case result_type::INT32:
        EXPECT_EQ(static_cast<uint32_t>(word), 0x5A000000u + static_cast<uint32_t>(position));
        break;
    case result_type::TEXT:
    case result_type::CELL:
        EXPECT_EQ(word, 0xF0000000u + 16u * static_cast<uint32_t>(position));
        break;
    case result_type::DOUBLE:
    case result_type::SINGLE:
        expect_floating_result(row, call, position);
        break;
    }
    EXPECT_EQ(host_call_x87_depth(call), entry_x87_depth_after(row));
}

// The number a CONSTANT row, or a PLAIN row of an integer result, hands
// back when its operation always answers one.
struct operation_number {
    const char *operation;
    int32_t number;
};
const operation_number CONSTANT_ANSWERS[] = {
    {"sa", ANSWER_sa}, {"sad", ANSWER_sad}, {"rsa", ANSWER_rsa}, {"rsad", ANSWER_rsad},
    {"eb", ANSWER_eb}, {"sb", ANSWER_sb},   {"rsb", ANSWER_rsb},
};

const operation_number *constant_answer_of(const export_row &row)
{
    for (const operation_number &a : CONSTANT_ANSWERS)
        if (strcmp(a.operation, row.operation) == 0)
            return &a;
    return nullptr;
}

// The number where the row's floating result goes, exactly.
void expect_constant_result(const export_row &row, const host_call &call, int32_t number)
{
#if defined(__i386__)
    (void)row;
    std::string st0(reinterpret_cast<const char *>(call.st0), sizeof call.st0);
    EXPECT_EQ(st0, extended_bytes(number));
#else
    if (row.result == result_type::SINGLE) {
        float f = static_cast<float>(number);
        uint32_t b;
        memcpy(&b, &f, sizeof b);
        EXPECT_EQ(static_cast<uint32_t>(call.result_xmm0), b);
    } else {
        EXPECT_EQ(call.result_xmm0, bits(number));
    }
#endif
    EXPECT_EQ(host_call_x87_depth(call), entry_x87_depth_after(row));
}

// The text a PLAIN row of a text result hands back when its operation
// always answers one.
struct operation_text {
    const char *operation;
    const char *text;
};
const operation_text TEXT_ANSWERS[] = {
    {"nsa", EMPTY_TEXT_SYMBOL}, {"nsad", EMPTY_TEXT_SYMBOL}, {"neb", EMPTY_TEXT_SYMBOL},
    {"nsb", EMPTY_TEXT_SYMBOL}, {"titre", TITLE_SYMBOL},     {"detail", DESCRIPTION_SYMBOL},
};

const char *text_answer_of(const export_row &row)
{
    for (const operation_text &a : TEXT_ANSWERS)
        if (strcmp(a.operation, row.operation) == 0)
            return a.text;
    return nullptr;
}

class GlueRoutine : public testing::TestWithParam<export_row> {};

// A CONSTANT row answers its operation's number without a call, and so
// does a PLAIN row of an integer result whose operation answers one, of a
// text result whose operation answers one text, or of a cell (PSAD, which
// fills its cell with sad's number); any other row reaches its form.
TEST_P(GlueRoutine, ReachesItsFormWithItsArgumentsInOrder)
{
    const export_row &row = GetParam();
    ASSERT_NE(routine(row.name), nullptr) << row.name;
    const operation_number *answer = constant_answer_of(row);
    const bool constant = row.floating_point == floating_use::CONSTANT;
    const bool integer_answer = row.floating_point == floating_use::PLAIN &&
                                row.result == result_type::INT32 && answer != nullptr;
    const char *text = row.floating_point == floating_use::PLAIN && row.result == result_type::TEXT
                           ? text_answer_of(row)
                           : nullptr;
    // PSAD: sad's number, in its cell.
    const bool cell_answer = row.floating_point == floating_use::PLAIN && row.result == result_type::CELL &&
                             strcmp(row.operation, "sad") == 0;
    if (constant) {
        ASSERT_NE(answer, nullptr) << row.name << " answers no number";
    }
    for (uint32_t misalign : MISALIGNMENTS) {
        SCOPED_TRACE(testing::Message() << "misalign " << misalign);
        reset_form_record();
        host_call call = host_call_for(row, misalign);
        host_call_run(&call);
        if (constant) {
            EXPECT_EQ(last_form_record().calls, 0);
            expect_constant_result(row, call, answer->number);
        } else if (integer_answer) {
            EXPECT_EQ(last_form_record().calls, 0);
            EXPECT_EQ(static_cast<int32_t>(host_call_result_word(call)), answer->number);
            EXPECT_EQ(host_call_x87_depth(call), 0);
        } else if (text != nullptr) {
            EXPECT_EQ(last_form_record().calls, 0);
            EXPECT_EQ(host_call_result_word(call), reinterpret_cast<uintptr_t>(text));
            EXPECT_EQ(host_call_x87_depth(call), 0);
        } else if (cell_answer) {
            EXPECT_EQ(last_form_record().calls, 0);
            EXPECT_EQ(host_call_result_word(call), reinterpret_cast<uintptr_t>(&PSAD_CELL_SYMBOL));
            uint64_t held;
            memcpy(&held, &PSAD_CELL_SYMBOL, sizeof held);
            EXPECT_EQ(held, static_cast<uint64_t>(ANSWER_BITS_sad));
            EXPECT_EQ(host_call_x87_depth(call), 0);
            PSAD_CELL_SYMBOL = 1.0;  // the next call fills it again
        } else {
            expect_record(last_form_record(), expected_record(row));
            expect_result(row, call);
        }
        EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row));
        EXPECT_TRUE(host_call_kept_registers(call));
        EXPECT_EQ(host_call_control_word_after(call), 0x037f);
    }
}

#if defined(__i386__)
// Under an exception the host left pending unmasked, which loading the
// answer would raise, a CONSTANT row goes the FPU way: its form is reached
// under the library's control word and the pending flag comes back.
class ConstantRoutine : public testing::TestWithParam<export_row> {};

TEST_P(ConstantRoutine, ReachesItsFormPastAPendingException)
{
    const export_row &row = GetParam();
    host_fp_state pending;
    pending.control_word = 0x037e;  // invalid operation unmasked
    pending.pending_flags = 0x01;   // and pending
    for (uint32_t misalign : MISALIGNMENTS) {
        SCOPED_TRACE(testing::Message() << "misalign " << misalign);
        reset_form_record();
        host_call call = host_call_for(row, misalign, pending);
        host_call_run(&call);
        expect_record(last_form_record(), expected_record(row));
        expect_result(row, call);
        EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row));
        EXPECT_TRUE(host_call_kept_registers(call));
        EXPECT_EQ(host_call_control_word_after(call), 0x037e);
        EXPECT_EQ(host_call_status_word_after(call) & 0x3f, 0x01);
    }
}
#endif

std::string row_name(const testing::TestParamInfo<export_row> &info) { return info.param.name; }

// The double reading forms decide "no channel" on the argument's bits before
// anything else: a double with no nearest 64-bit integer answers NO_VALUE
// where the result goes without reaching the form, whatever the host's x87
// and SSE settings (on i386 unless the host's control word unmasks an
// exception, which goes the FPU way). Doubles at and just within the edge
// of the 64-bit range reach the form.
struct channel_double {
    uint64_t bits;
    bool names_no_channel;
};
const channel_double CHANNEL_DOUBLES[] = {
    {0x7ff8000000000000ull, true},   // not a number
    {0xfff8000000000001ull, true},   // a negative one with a payload
    {0x7ff0000000000001ull, true},   // signalling
    {0x7ff0000000000000ull, true},   // infinite
    {0xfff0000000000000ull, true},   // negative infinite
    {0x43e0000000000001ull, true},   // the next double above 2^63
    {0xc3e0000000000001ull, true},   // and below -2^63
    {0x43f0000000000000ull, true},   // 2^64
    {0x7fefffffffffffffull, true},   // the largest double
    {0x43e0000000000000ull, false},  // 2^63: the form finds it too large
    {0xc3e0000000000000ull, false},  // -2^63, which rounds
    {0x43dfffffffffffffull, false},  // the largest double below 2^63
    {0x0000000000000001ull, false},  // the smallest denormal, channel 0
    {0x4000000000000000ull, false},  // 2
};

struct reading_host {
    host_fp_state fp;
    uint32_t x87_values;
    bool fpu_way;  // the control word unmasks an exception
};

class NoChannelRoutine : public testing::TestWithParam<export_row> {};

TEST_P(NoChannelRoutine, AnswersNoValueWithoutItsForm)
{
    const export_row &row = GetParam();
    reading_host hosts[] = {
        {{}, 0, false},
        {{0x0f7f, 0x21, 0x7f80}, 0, false},  // rounding toward zero on both units, flags pending
#if defined(__i386__)
        {{0x037f, 0x21, 0x1f80}, 8, false},  // every x87 register in use, invalid and precision pending
        {{0x037e, 0x01, 0x1f80}, 0, true},   // invalid unmasked and pending
#endif
    };
    for (const reading_host &h : hosts) {
        for (const channel_double &d : CHANNEL_DOUBLES) {
            SCOPED_TRACE(testing::Message() << "control word " << h.fp.control_word << ", "
                                            << h.x87_values << " values, bits " << std::hex
                                            << d.bits);
            reset_form_record();
            host_call call = blank_host_call(routine(row.name));
            // As bits: a double returned on i386 passes through the x87,
            // which would quieten the signalling NaN.
            entry_argument channel{'R', d.bits};
            place_entry_arguments(call, row, &channel, 1);
            set_host_fp_state(call, h.fp);
#if defined(__i386__)
            call.x87_values = h.x87_values;
            host_call_push_word(call, JUNK);
#endif
            host_call_run(&call);
            if (d.names_no_channel && !h.fpu_way) {
                EXPECT_EQ(last_form_record().calls, 0);
            } else {
                form_record expected{};
                expected.form = row.form;
                expected.calls = 1;
                expected.double_count = 1;
                expected.doubles[0] = d.bits;
                expect_record(last_form_record(), expected);
            }
            if (d.names_no_channel && !h.fpu_way && h.x87_values == 0)
                expect_constant_result(row, call, NO_VALUE_NUMBER);
#if defined(__i386__)
            uint16_t flags_after = h.fp.pending_flags;
            if (h.x87_values == 8 && d.names_no_channel) {
                // The masked overflow answers the indefinite NaN over the
                // host's values, as the form's load does; its invalid-operation
                // and stack-fault flags and C1 are cleared again, the host's
                // invalid-operation flag with them.
                EXPECT_EQ(host_call_x87_depth(call), 8);
                std::string st0(reinterpret_cast<const char *>(call.st0), sizeof call.st0);
                EXPECT_EQ(st0, std::string("\0\0\0\0\0\0\0\xc0\xff\xff", 10));
                EXPECT_EQ(host_call_status_word_after(call) & 0x0240, 0);
                flags_after = static_cast<uint16_t>(flags_after & ~0x01);
            }
#else
            EXPECT_EQ(call.mxcsr_after, h.fp.mxcsr);
            uint16_t flags_after = h.fp.pending_flags;
#endif
            EXPECT_EQ(call.bytes_removed, entry_bytes_removed(row));
            EXPECT_TRUE(host_call_kept_registers(call));
            EXPECT_EQ(host_call_control_word_after(call), h.fp.control_word);
            EXPECT_EQ(host_call_status_word_after(call) & 0x3f, flags_after);
        }
    }
}

std::vector<export_row> double_reading_rows()
{
    std::vector<export_row> rows;
    for (int k = 0; k < EXPORT_COUNT; k++)
        if (EXPORT_ROWS[k].floating_point == floating_use::FPU && strcmp(EXPORT_ROWS[k].kinds, "R") == 0)
            rows.push_back(EXPORT_ROWS[k]);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Exports, NoChannelRoutine, testing::ValuesIn(double_reading_rows()), row_name);



INSTANTIATE_TEST_SUITE_P(Exports, GlueRoutine,
                         testing::ValuesIn(EXPORT_ROWS, EXPORT_ROWS + EXPORT_COUNT), row_name);

#if defined(__i386__)
std::vector<export_row> constant_rows()
{
    std::vector<export_row> rows;
    for (int k = 0; k < EXPORT_COUNT; k++)
        if (EXPORT_ROWS[k].floating_point == floating_use::CONSTANT)
            rows.push_back(EXPORT_ROWS[k]);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Exports, ConstantRoutine, testing::ValuesIn(constant_rows()), row_name);
#endif

}  // namespace
