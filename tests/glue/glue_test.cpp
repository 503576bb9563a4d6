// The calling-convention glue alone, linked with recording stand-ins of the
// form functions: for every exported routine, which form it reaches, with
// which arguments in which order, and what becomes of the form's answer.
// Arguments are pushed exactly where the calling tables put them, not where
// a C compiler would.
#include "form_standins.h"

#include "common/hostcall.h"
#include "support/entry_table.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

extern "C" {
#define ENTRY(name, form, arguments, result, floating_point) void name();
#include "exports.def"
#undef ENTRY
}

namespace {

struct exported_routine {
    const char *name;
    const void *address;
};

const exported_routine GLUE_ROUTINES[] = {
#define ENTRY(name, form, arguments, result, floating_point) \
    {#name, reinterpret_cast<const void *>(&name)},
#include "exports.def"
#undef ENTRY
};

const void *routine(const char *name)
{
    for (const exported_routine &r : GLUE_ROUTINES)
        if (strcmp(r.name, name) == 0)
            return r.address;
    return nullptr;
}

// Integers and addresses (texts, cells) in EAX; doubles and singles in ST(0).
enum class result_kind { integer, address, st0_double, st0_single };

// Argument values no other argument shares, so that a swap shows.
constexpr int32_t CHANNEL = 0x0C0A0001;
constexpr int32_t VALUE = -0x7A100002;
constexpr double CHANNEL_DOUBLE = 1234.5;
constexpr double VALUE_DOUBLE = -0.0625;
constexpr float VALUE_SINGLE = 3.25f;
const double PSAD_ARGUMENT = 6.5;

struct glue_row {
    const char *name;
    placement arguments;
    int32_t removed;
    const char *form;
    result_kind result;
};

const glue_row GLUE_ROWS[] = {
    {"ea", placement::channel_eax, 0, "form_ea", result_kind::integer},
    {"nea", placement::channel_eax, 0, "form_nea", result_kind::address},
    {"ead", placement::channel_eax, 0, "form_ead", result_kind::st0_double},
    {"nead", placement::channel_eax, 0, "form_nead", result_kind::address},
    {"sa", placement::channel_eax_value_edx, 0, "form_sa", result_kind::integer},
    {"nsa", placement::none, 0, "form_nsa", result_kind::address},
    {"sad", placement::channel_eax_double_stack, 8, "form_sad", result_kind::st0_double},
    {"nsad", placement::channel_eax, 0, "form_nsad", result_kind::address},
    // Declared with a channel in EAX, which it does not read.
    {"rsa", placement::channel_eax, 0, "form_rsa", result_kind::integer},
    {"rsad", placement::channel_eax, 0, "form_rsad", result_kind::st0_double},
    {"eb", placement::channel_eax, 0, "form_eb", result_kind::integer},
    {"neb", placement::channel_eax, 0, "form_neb", result_kind::address},
    {"sb", placement::channel_eax_value_edx, 0, "form_sb", result_kind::integer},
    {"nsb", placement::channel_eax, 0, "form_nsb", result_kind::address},
    {"rsb", placement::channel_eax, 0, "form_rsb", result_kind::integer},
    {"titre", placement::none, 0, "form_titre", result_kind::address},
    {"detail", placement::none, 0, "form_detail", result_kind::address},

    {"stdea", placement::std_channel, 4, "form_ea", result_kind::integer},
    {"stdnea", placement::std_channel, 4, "form_nea", result_kind::address},
    {"stdnead", placement::std_channel, 4, "form_nead", result_kind::address},
    {"stdead", placement::std_channel, 4, "form_ead", result_kind::st0_double},
    {"stdsa", placement::std_channel_value, 8, "form_sa", result_kind::integer},
    {"stdnsa", placement::none, 0, "form_nsa", result_kind::address},
    {"stdsad", placement::std_channel_double, 12, "form_sad", result_kind::st0_double},
    {"stdnsad", placement::std_channel, 4, "form_nsad", result_kind::address},
    {"stdrsad", placement::std_channel, 4, "form_rsad", result_kind::st0_double},
    {"stdeb", placement::std_channel, 4, "form_eb", result_kind::integer},
    {"stdneb", placement::std_channel, 4, "form_neb", result_kind::address},
    {"stdsb", placement::std_channel_value, 8, "form_sb", result_kind::integer},
    {"stdnsb", placement::std_channel, 4, "form_nsb", result_kind::address},
    {"stdrsb", placement::std_channel, 4, "form_rsb", result_kind::integer},
    {"stdtitre", placement::none, 0, "form_titre", result_kind::address},
    {"stddetail", placement::none, 0, "form_detail", result_kind::address},
    {"stdeas", placement::std_channel, 4, "form_stdeas", result_kind::st0_single},
    {"stdrsas", placement::std_channel, 4, "form_stdrsas", result_kind::st0_single},
    {"stdsas", placement::std_channel_single, 8, "form_stdsas", result_kind::st0_single},

    {"eadouble", placement::double_channel, 8, "form_eadouble", result_kind::st0_double},
    {"neadouble", placement::double_channel, 8, "form_neadouble", result_kind::address},
    {"sadouble", placement::double_value_channel, 16, "form_sadouble", result_kind::st0_double},
    {"nsadouble", placement::double_channel, 8, "form_nsadouble", result_kind::address},
    {"rsadouble", placement::double_channel, 8, "form_rsadouble", result_kind::st0_double},
    {"ebdouble", placement::double_channel, 8, "form_ebdouble", result_kind::st0_double},
    {"nebdouble", placement::double_channel, 8, "form_nebdouble", result_kind::address},
    {"sbdouble", placement::double_value_channel, 16, "form_sbdouble", result_kind::st0_double},
    {"nsbdouble", placement::double_channel, 8, "form_nsbdouble", result_kind::address},
    {"rsbdouble", placement::double_channel, 8, "form_rsbdouble", result_kind::st0_double},

    {"stdeadouble", placement::double_channel, 8, "form_eadouble", result_kind::st0_double},
    {"stdneadouble", placement::double_channel, 8, "form_neadouble", result_kind::address},
    {"stdsadouble", placement::std_double_channel_value, 16, "form_sadouble", result_kind::st0_double},
    {"stdnsadouble", placement::double_channel, 8, "form_nsadouble", result_kind::address},
    {"stdrsadouble", placement::double_channel, 8, "form_rsadouble", result_kind::st0_double},
    {"stdebdouble", placement::double_channel, 8, "form_ebdouble", result_kind::st0_double},
    {"stdnebdouble", placement::double_channel, 8, "form_nebdouble", result_kind::address},
    {"stdsbdouble", placement::std_double_channel_value, 16, "form_sbdouble", result_kind::st0_double},
    {"stdnsbdouble", placement::double_channel, 8, "form_nsbdouble", result_kind::address},
    {"stdrsbdouble", placement::double_channel, 8, "form_rsbdouble", result_kind::st0_double},

    {"peaD", placement::channel_eax, 0, "form_peaD", result_kind::address},
    {"PSAD", placement::channel_eax_address_edx, 0, "form_PSAD", result_kind::address},
};

constexpr uint32_t JUNK = 0x0BAD0BADu;

host_call host_call_for(const glue_row &row, uint32_t misalign)
{
    host_call call{};
    call.entry = routine(row.name);
    call.eax = call.edx = call.ecx = JUNK;
    call.control_word = 0x037f;
    call.misalign = misalign;
    switch (row.arguments) {
    case placement::none:
        break;
    case placement::channel_eax:
        call.eax = CHANNEL;
        break;
    case placement::channel_eax_value_edx:
        call.eax = CHANNEL;
        call.edx = static_cast<uint32_t>(VALUE);
        break;
    case placement::channel_eax_double_stack:
        call.eax = CHANNEL;
        host_call_push_double(call, VALUE_DOUBLE);
        break;
    case placement::channel_eax_address_edx:
        call.eax = CHANNEL;
        call.edx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&PSAD_ARGUMENT));
        break;
    case placement::std_channel:
        host_call_push_word(call, CHANNEL);
        break;
    case placement::std_channel_value:
        host_call_push_word(call, CHANNEL);
        host_call_push_word(call, static_cast<uint32_t>(VALUE));
        break;
    case placement::std_channel_double:
        host_call_push_word(call, CHANNEL);
        host_call_push_double(call, VALUE_DOUBLE);
        break;
    case placement::std_channel_single:
        host_call_push_word(call, CHANNEL);
        host_call_push_single(call, VALUE_SINGLE);
        break;
    case placement::double_channel:
        host_call_push_double(call, CHANNEL_DOUBLE);
        break;
    case placement::double_value_channel:
        host_call_push_double(call, VALUE_DOUBLE);
        host_call_push_double(call, CHANNEL_DOUBLE);
        break;
    case placement::std_double_channel_value:
        host_call_push_double(call, CHANNEL_DOUBLE);
        host_call_push_double(call, VALUE_DOUBLE);
        break;
    }
    // A word that belongs to the caller, above the arguments.
    host_call_push_word(call, JUNK);
    return call;
}

uint64_t bits(double value)
{
    uint64_t b;
    memcpy(&b, &value, sizeof b);
    return b;
}

// What the form must have received, in C parameter order: the channel
// first, then the value.
form_record expected_record(const glue_row &row)
{
    form_record r{};
    r.form = row.form;
    r.calls = 1;
    switch (row.arguments) {
    case placement::none:
        break;
    case placement::channel_eax:
    case placement::std_channel:
        r.int_count = 1;
        r.ints[0] = CHANNEL;
        break;
    case placement::channel_eax_value_edx:
    case placement::std_channel_value:
        r.int_count = 2;
        r.ints[0] = CHANNEL;
        r.ints[1] = VALUE;
        break;
    case placement::channel_eax_double_stack:
    case placement::std_channel_double:
        r.int_count = 1;
        r.ints[0] = CHANNEL;
        r.double_count = 1;
        r.doubles[0] = bits(VALUE_DOUBLE);
        break;
    case placement::channel_eax_address_edx:
        r.int_count = 1;
        r.ints[0] = CHANNEL;
        r.address = &PSAD_ARGUMENT;
        break;
    case placement::std_channel_single:
        r.int_count = 1;
        r.ints[0] = CHANNEL;
        r.has_single = true;
        memcpy(&r.single, &VALUE_SINGLE, sizeof r.single);
        break;
    case placement::double_channel:
        r.double_count = 1;
        r.doubles[0] = bits(CHANNEL_DOUBLE);
        break;
    case placement::double_value_channel:
    case placement::std_double_channel_value:
        r.double_count = 2;
        r.doubles[0] = bits(CHANNEL_DOUBLE);
        r.doubles[1] = bits(VALUE_DOUBLE);
        break;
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

// The 80-bit form of a small whole number, for comparing ST(0) bit for bit.
std::string extended_bytes(long double value)
{
    unsigned char bytes[10];
    memcpy(bytes, &value, sizeof bytes);
    return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

void expect_result(const glue_row &row, const host_call &call)
{
    int position = standin_position(row.form);
    std::string st0(reinterpret_cast<const char *>(call.st0), sizeof call.st0);
    switch (row.result) {
    case result_kind::integer:
        EXPECT_EQ(call.result_eax, 0x5A000000u + static_cast<uint32_t>(position));
        EXPECT_EQ(host_call_x87_depth(call), 0);
        break;
    case result_kind::address:
        EXPECT_EQ(call.result_eax, 0xF0000000u + 16u * static_cast<uint32_t>(position));
        EXPECT_EQ(host_call_x87_depth(call), 0);
        break;
    case result_kind::st0_double:
    case result_kind::st0_single:
        // Rounded to the result's format: the stand-in's low bits are gone.
        EXPECT_EQ(st0, extended_bytes(position + 1));
        EXPECT_EQ(host_call_x87_depth(call), 1);
        break;
    }
}

class GlueRoutine : public testing::TestWithParam<glue_row> {};

TEST_P(GlueRoutine, ReachesItsFormWithItsArgumentsInOrder)
{
    const glue_row &row = GetParam();
    ASSERT_NE(routine(row.name), nullptr) << row.name;
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE(testing::Message() << "misalign " << misalign);
        reset_form_record();
        host_call call = host_call_for(row, misalign);
        host_call_run(&call);
        expect_record(last_form_record(), expected_record(row));
        expect_result(row, call);
        EXPECT_EQ(call.bytes_removed, row.removed);
        EXPECT_TRUE(host_call_kept_registers(call));
        EXPECT_EQ(host_call_control_word_after(call), 0x037f);
    }
}

std::string row_name(const testing::TestParamInfo<glue_row> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, GlueRoutine, testing::ValuesIn(GLUE_ROWS), row_name);

// The glue has a routine for every row above and no other.
TEST(GlueRoutines, AreExactlyTheRowsOfTheCallingTables)
{
    EXPECT_EQ(sizeof GLUE_ROUTINES / sizeof GLUE_ROUTINES[0], sizeof GLUE_ROWS / sizeof GLUE_ROWS[0]);
    for (const exported_routine &r : GLUE_ROUTINES) {
        bool found = false;
        for (const glue_row &row : GLUE_ROWS)
            found = found || strcmp(row.name, r.name) == 0;
        EXPECT_TRUE(found) << r.name;
    }
}

}  // namespace
