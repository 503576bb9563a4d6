#include "support/entry_table.h"

#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <string>

const char ENTRY_REPLY[] = "pH  7.012 \r\n";

namespace {

constexpr int32_t SCALED = 701;  // hundredths of pH
const double SINGLE_READING = static_cast<float>(ENTRY_READING);
constexpr double NO_VALUE = -777.0;
const double PSAD_VALUE = ENTRY_DOUBLE_VALUE;

constexpr uint16_t EXCEPTION_FLAGS = 0x3f;
constexpr uint32_t EXTRA_WORD = 0x5EC0DE00u;

const char PH_INTEGER_NAME[] = "pH*100";
const char PH_REAL_NAME[] = "pH";
const char EMPTY[] = "";
const char TITLE[] = "QDX580 en /dev/ttyS0";
const char DETAIL[] = "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

int expected_x87_depth(answer_kind kind)
{
    return kind == answer_kind::real || kind == answer_kind::single ? 1 : 0;
}

void expect_answer(const entry_row &row, const host_call &c)
{
    switch (row.kind) {
    case answer_kind::int32:
        EXPECT_EQ(result_int(c), static_cast<int32_t>(row.number));
        break;
    case answer_kind::real:
    case answer_kind::single:
        EXPECT_EQ(bits_of(host_call_st0(c)), bits_of(row.number));
        break;
    case answer_kind::cell:
        ASSERT_NE(result_cell(c), nullptr);
        EXPECT_EQ(bits_of(*result_cell(c)), bits_of(row.number));
        break;
    case answer_kind::text:
        ASSERT_NE(result_text(c), nullptr);
        EXPECT_EQ(std::string(result_text(c)), std::string(row.text));
        break;
    }
}

}  // namespace

const entry_row ENTRY_ROWS[58] = {
    // Native convention.
    {"ea", placement::channel_eax, 0, answer_kind::int32, SCALED, nullptr, true, "ea"},
    {"nea", placement::channel_eax, 0, answer_kind::text, 0, PH_INTEGER_NAME, false, "nea"},
    {"ead", placement::channel_eax, 0, answer_kind::real, ENTRY_READING, nullptr, true, "ead"},
    {"nead", placement::channel_eax, 0, answer_kind::text, 0, PH_REAL_NAME, false, "nead"},
    {"sa", placement::channel_eax_value_edx, 0, answer_kind::int32, NO_VALUE, nullptr, false, "sa"},
    {"nsa", placement::none, 0, answer_kind::text, 0, EMPTY, false, "nsa"},
    {"sad", placement::channel_eax_double_stack, 8, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"nsad", placement::channel_eax, 0, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"rsa", placement::none, 0, answer_kind::int32, NO_VALUE, nullptr, false, "rsa"},
    {"rsad", placement::channel_eax, 0, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"eb", placement::channel_eax, 0, answer_kind::int32, NO_VALUE, nullptr, false, "eb"},
    {"neb", placement::channel_eax, 0, answer_kind::text, 0, EMPTY, false, "neb"},
    {"sb", placement::channel_eax_value_edx, 0, answer_kind::int32, NO_VALUE, nullptr, false, "sb"},
    {"nsb", placement::channel_eax, 0, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"rsb", placement::channel_eax, 0, answer_kind::int32, 0, nullptr, false, "rsb"},
    {"titre", placement::none, 0, answer_kind::text, 0, TITLE, false, "titre"},
    {"detail", placement::none, 0, answer_kind::text, 0, DETAIL, false, "detail"},
    // stdcall.
    {"stdea", placement::std_channel, 4, answer_kind::int32, SCALED, nullptr, true, "ea"},
    {"stdnea", placement::std_channel, 4, answer_kind::text, 0, PH_INTEGER_NAME, false, "nea"},
    {"stdnead", placement::std_channel, 4, answer_kind::text, 0, PH_REAL_NAME, false, "nead"},
    {"stdead", placement::std_channel, 4, answer_kind::real, ENTRY_READING, nullptr, true, "ead"},
    {"stdsa", placement::std_channel_value, 8, answer_kind::int32, NO_VALUE, nullptr, false, "sa"},
    {"stdnsa", placement::none, 0, answer_kind::text, 0, EMPTY, false, "nsa"},
    {"stdsad", placement::std_channel_double, 12, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"stdnsad", placement::std_channel, 4, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"stdrsad", placement::std_channel, 4, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"stdeb", placement::std_channel, 4, answer_kind::int32, NO_VALUE, nullptr, false, "eb"},
    {"stdneb", placement::std_channel, 4, answer_kind::text, 0, EMPTY, false, "neb"},
    {"stdsb", placement::std_channel_value, 8, answer_kind::int32, NO_VALUE, nullptr, false, "sb"},
    {"stdnsb", placement::std_channel, 4, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"stdrsb", placement::std_channel, 4, answer_kind::int32, 0, nullptr, false, "rsb"},
    {"stdtitre", placement::none, 0, answer_kind::text, 0, TITLE, false, "titre"},
    {"stddetail", placement::none, 0, answer_kind::text, 0, DETAIL, false, "detail"},
    {"stdeas", placement::std_channel, 4, answer_kind::single, SINGLE_READING, nullptr, true, "ead"},
    {"stdrsas", placement::std_channel, 4, answer_kind::single, NO_VALUE, nullptr, false, "rsad"},
    {"stdsas", placement::std_channel_single, 8, answer_kind::single, NO_VALUE, nullptr, false, "sad"},
    // Doubles only, native convention.
    {"eadouble", placement::double_channel, 8, answer_kind::real, ENTRY_READING, nullptr, true, "ead"},
    {"neadouble", placement::double_channel, 8, answer_kind::text, 0, PH_REAL_NAME, false, "nead"},
    {"sadouble", placement::double_value_channel, 16, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"nsadouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"rsadouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"ebdouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "eb"},
    {"nebdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "neb"},
    {"sbdouble", placement::double_value_channel, 16, answer_kind::real, NO_VALUE, nullptr, false, "sb"},
    {"nsbdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"rsbdouble", placement::double_channel, 8, answer_kind::real, 0, nullptr, false, "rsb"},
    // Doubles only, stdcall.
    {"stdeadouble", placement::double_channel, 8, answer_kind::real, ENTRY_READING, nullptr, true, "ead"},
    {"stdneadouble", placement::double_channel, 8, answer_kind::text, 0, PH_REAL_NAME, false, "nead"},
    {"stdsadouble", placement::std_double_channel_value, 16, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"stdnsadouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"stdrsadouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"stdebdouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "eb"},
    {"stdnebdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "neb"},
    {"stdsbdouble", placement::std_double_channel_value, 16, answer_kind::real, NO_VALUE, nullptr, false, "sb"},
    {"stdnsbdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"stdrsbdouble", placement::double_channel, 8, answer_kind::real, 0, nullptr, false, "rsb"},
    // Doubles through addresses, native convention.
    {"peaD", placement::channel_eax, 0, answer_kind::cell, ENTRY_READING, nullptr, true, "ead"},
    {"PSAD", placement::channel_eax_address_edx, 0, answer_kind::cell, NO_VALUE, nullptr, false, "sad"},
};

void place_arguments(call_builder &call, placement arguments)
{
    switch (arguments) {
    case placement::none:
        break;
    case placement::channel_eax:
        call.eax(ENTRY_CHANNEL);
        break;
    case placement::channel_eax_value_edx:
        call.eax(ENTRY_CHANNEL).edx(ENTRY_INT_VALUE);
        break;
    case placement::channel_eax_double_stack:
        call.eax(ENTRY_CHANNEL).real(ENTRY_DOUBLE_VALUE);
        break;
    case placement::channel_eax_address_edx:
        call.eax(ENTRY_CHANNEL).edx(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&PSAD_VALUE)));
        break;
    case placement::std_channel:
        call.word(ENTRY_CHANNEL);
        break;
    case placement::std_channel_value:
        call.word(ENTRY_CHANNEL).word(ENTRY_INT_VALUE);
        break;
    case placement::std_channel_double:
        call.word(ENTRY_CHANNEL).real(ENTRY_DOUBLE_VALUE);
        break;
    case placement::std_channel_single:
        call.word(ENTRY_CHANNEL).single(ENTRY_SINGLE_VALUE);
        break;
    case placement::double_channel:
        call.real(ENTRY_CHANNEL);
        break;
    case placement::double_value_channel:
        call.real(ENTRY_DOUBLE_VALUE).real(ENTRY_CHANNEL);
        break;
    case placement::std_double_channel_value:
        call.real(ENTRY_CHANNEL).real(ENTRY_DOUBLE_VALUE);
        break;
    }
}

host_call call_entry_row(const entry_row &row, const host_setting &host)
{
    call_builder call(row.name);
    call.eax(host.eax).edx(host.edx).ecx(host.ecx);
    place_arguments(call, row.arguments);
    if (host.extra_word)
        call.word(EXTRA_WORD);
    call.control_word(host.control_word).pending_flags(host.pending_flags).misalign(host.misalign);
    fake::reset();
    fake::script_bytes(ENTRY_REPLY);
    return call.run();
}

void expect_entry_row(const entry_row &row, const host_setting &host, const host_call &c)
{
    SCOPED_TRACE(row.name);
    EXPECT_EQ(c.bytes_removed, row.removed);
    EXPECT_EQ(host_call_x87_depth(c), expected_x87_depth(row.kind));
    EXPECT_TRUE(host_call_kept_registers(c));
    EXPECT_EQ(host_call_control_word_after(c), host.control_word);
    EXPECT_EQ(host_call_status_word_after(c) & EXCEPTION_FLAGS, host.pending_flags);
    expect_answer(row, c);
    if (row.reads) {
        EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), 1u);
        EXPECT_EQ(fake::calls_of(FAKE_CLOSE).size(), 1u);
    } else {
        EXPECT_TRUE(fake::calls().empty());
    }
    EXPECT_EQ(fake::open_count(), 0);
}
