// All 58 exported entry points, each called as a host calls it: arguments
// where its convention puts them, registers and stack that carry no argument
// filled with junk, the host's x87 state set before the call. Every call must
// remove exactly its own stack arguments, keep the callee-saved registers and
// the host's control word, leave the x87 stack as its result kind says, and
// give the answer of the operation it reaches.
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

// Where the host puts the arguments, written from the calling tables.
enum class placement {
    none,                      // nothing is read
    channel_eax,               // channel in EAX
    channel_eax_value_edx,     // channel in EAX, int32 value in EDX
    channel_eax_double_stack,  // channel in EAX, double value at offset 4
    channel_eax_address_edx,   // channel in EAX, address of a double in EDX
    std_channel,               // channel at offset 4
    std_channel_value,         // channel at 4, int32 value at 8
    std_channel_double,        // channel at 4, double value at 8 to 15
    std_channel_single,        // channel at 4, single value at 8
    double_channel,            // double channel at 4 to 11
    double_value_channel,      // native: double value at 4 to 11, double channel at 12 to 19
    std_double_channel_value,  // stdcall: double channel at 4 to 11, double value at 12 to 19
};

enum class answer_kind { int32, text, real, single, cell };

// The channel every row is asked for, and the reply the fake meter gives:
// channel 2 reads positions 5 and 6, "25", so 25 degrees.
constexpr int32_t CHANNEL = 2;
const std::string REPLY = "RD  25.75 \r";
constexpr double READING = 25.0;
constexpr int32_t SCALED_READING = 250;  // tenths of a degree
constexpr int32_t INT_VALUE = 5;
constexpr double DOUBLE_VALUE = 1.5;
constexpr float SINGLE_VALUE = 1.5f;
const double PSAD_VALUE = 1.5;

const char T_INTEGER_NAME[] = "T\xB0" "C *10";
const char T_REAL_NAME[] = "T\xB0" "C";
const char EMPTY[] = "";
const char TITLE[] = "QDX580 en /dev/ttyS0";
const char DETAIL[] = "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

struct entry_row {
    const char *name;
    placement arguments;
    int32_t removed;
    answer_kind kind;
    double number;      // int32, real, single and cell answers
    const char *text;   // text answers
    bool reads;         // runs one transaction on the line
    const char *native; // the native entry point the form reaches
};

constexpr double NO_VALUE = -777.0;

const entry_row ENTRY_ROWS[] = {
    // Native convention.
    {"ea", placement::channel_eax, 0, answer_kind::int32, SCALED_READING, nullptr, true, "ea"},
    {"nea", placement::channel_eax, 0, answer_kind::text, 0, T_INTEGER_NAME, false, "nea"},
    {"ead", placement::channel_eax, 0, answer_kind::real, READING, nullptr, true, "ead"},
    {"nead", placement::channel_eax, 0, answer_kind::text, 0, T_REAL_NAME, false, "nead"},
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
    {"stdea", placement::std_channel, 4, answer_kind::int32, SCALED_READING, nullptr, true, "ea"},
    {"stdnea", placement::std_channel, 4, answer_kind::text, 0, T_INTEGER_NAME, false, "nea"},
    {"stdnead", placement::std_channel, 4, answer_kind::text, 0, T_REAL_NAME, false, "nead"},
    {"stdead", placement::std_channel, 4, answer_kind::real, READING, nullptr, true, "ead"},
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
    {"stdeas", placement::std_channel, 4, answer_kind::single, READING, nullptr, true, "ead"},
    {"stdrsas", placement::std_channel, 4, answer_kind::single, NO_VALUE, nullptr, false, "rsad"},
    {"stdsas", placement::std_channel_single, 8, answer_kind::single, NO_VALUE, nullptr, false, "sad"},
    // Doubles only, native convention.
    {"eadouble", placement::double_channel, 8, answer_kind::real, READING, nullptr, true, "ead"},
    {"neadouble", placement::double_channel, 8, answer_kind::text, 0, T_REAL_NAME, false, "nead"},
    {"sadouble", placement::double_value_channel, 16, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"nsadouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"rsadouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"ebdouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "eb"},
    {"nebdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "neb"},
    {"sbdouble", placement::double_value_channel, 16, answer_kind::real, NO_VALUE, nullptr, false, "sb"},
    {"nsbdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"rsbdouble", placement::double_channel, 8, answer_kind::real, 0, nullptr, false, "rsb"},
    // Doubles only, stdcall.
    {"stdeadouble", placement::double_channel, 8, answer_kind::real, READING, nullptr, true, "ead"},
    {"stdneadouble", placement::double_channel, 8, answer_kind::text, 0, T_REAL_NAME, false, "nead"},
    {"stdsadouble", placement::std_double_channel_value, 16, answer_kind::real, NO_VALUE, nullptr, false, "sad"},
    {"stdnsadouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsad"},
    {"stdrsadouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "rsad"},
    {"stdebdouble", placement::double_channel, 8, answer_kind::real, NO_VALUE, nullptr, false, "eb"},
    {"stdnebdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "neb"},
    {"stdsbdouble", placement::std_double_channel_value, 16, answer_kind::real, NO_VALUE, nullptr, false, "sb"},
    {"stdnsbdouble", placement::double_channel, 8, answer_kind::text, 0, EMPTY, false, "nsb"},
    {"stdrsbdouble", placement::double_channel, 8, answer_kind::real, 0, nullptr, false, "rsb"},
    // Doubles through addresses, native convention.
    {"peaD", placement::channel_eax, 0, answer_kind::cell, READING, nullptr, true, "ead"},
    {"PSAD", placement::channel_eax_address_edx, 0, answer_kind::cell, NO_VALUE, nullptr, false, "sad"},
};

// What the host leaves around the arguments.
struct host_setting {
    uint32_t eax, edx, ecx;  // before the arguments are placed
    bool extra_word;         // a word above the arguments, which is not theirs
    uint16_t control_word;
    uint16_t pending_flags;
    uint32_t misalign;
};

const host_setting HOST_SETTINGS[] = {
    {JUNK_EAX, JUNK_EDX, JUNK_ECX, false, DEFAULT_CONTROL_WORD, 0, 0},
    // Register contents that are valid channels and values.
    {2, 1, 0, true, DEFAULT_CONTROL_WORD, 0, 4},
    {0, 0, 0, false, 0x0f7f /* round toward zero */, 0x01 /* invalid */, 8},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0x007f /* single precision */, 0x20, 12},
};

constexpr uint32_t EXTRA_WORD = 0x5EC0DE00u;

void place_arguments(call_builder &call, placement arguments)
{
    switch (arguments) {
    case placement::none:
        break;
    case placement::channel_eax:
        call.eax(CHANNEL);
        break;
    case placement::channel_eax_value_edx:
        call.eax(CHANNEL).edx(INT_VALUE);
        break;
    case placement::channel_eax_double_stack:
        call.eax(CHANNEL).real(DOUBLE_VALUE);
        break;
    case placement::channel_eax_address_edx:
        call.eax(CHANNEL).edx(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&PSAD_VALUE)));
        break;
    case placement::std_channel:
        call.word(CHANNEL);
        break;
    case placement::std_channel_value:
        call.word(CHANNEL).word(INT_VALUE);
        break;
    case placement::std_channel_double:
        call.word(CHANNEL).real(DOUBLE_VALUE);
        break;
    case placement::std_channel_single:
        call.word(CHANNEL).single(SINGLE_VALUE);
        break;
    case placement::double_channel:
        call.real(CHANNEL);
        break;
    case placement::double_value_channel:
        call.real(DOUBLE_VALUE).real(CHANNEL);
        break;
    case placement::std_double_channel_value:
        call.real(CHANNEL).real(DOUBLE_VALUE);
        break;
    }
}

host_call call_row(const entry_row &row, const host_setting &host)
{
    call_builder call(row.name);
    call.eax(host.eax).edx(host.edx).ecx(host.ecx);
    place_arguments(call, row.arguments);
    if (host.extra_word)
        call.word(EXTRA_WORD);
    call.control_word(host.control_word).pending_flags(host.pending_flags).misalign(host.misalign);
    fake::reset();
    fake::script_bytes(REPLY);
    return call.run();
}

int expected_x87_depth(answer_kind kind)
{
    return kind == answer_kind::real || kind == answer_kind::single ? 1 : 0;
}

// The native text entry point, asked for the same channel.
const char *native_text(const char *native)
{
    return result_text(call_builder(native).eax(CHANNEL).run());
}

void expect_answer(const entry_row &row, const host_call &c)
{
    switch (row.kind) {
    case answer_kind::int32:
        EXPECT_EQ(result_int(c), static_cast<int32_t>(row.number));
        break;
    case answer_kind::real:
        EXPECT_EQ(bits_of(host_call_st0(c)), bits_of(row.number));
        break;
    case answer_kind::single:
        EXPECT_EQ(host_call_st0(c), row.number);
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

void expect_line_use(const entry_row &row)
{
    if (row.reads) {
        EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), 1u);
        EXPECT_EQ(fake::calls_of(FAKE_CLOSE).size(), 1u);
    } else {
        EXPECT_TRUE(fake::calls().empty());
    }
}

class EveryEntryPoint : public testing::TestWithParam<entry_row> {};

TEST_P(EveryEntryPoint, KeepsItsConventionAndAnswers)
{
    const entry_row &row = GetParam();
    for (const host_setting &host : HOST_SETTINGS) {
        SCOPED_TRACE(testing::Message() << "eax " << std::hex << host.eax << " control word "
                                        << host.control_word << " misalign " << host.misalign);
        host_call c = call_row(row, host);
        EXPECT_EQ(c.bytes_removed, row.removed);
        EXPECT_EQ(host_call_x87_depth(c), expected_x87_depth(row.kind));
        EXPECT_TRUE(host_call_kept_registers(c));
        EXPECT_EQ(host_call_control_word_after(c), host.control_word);
        EXPECT_EQ(host_call_status_word_after(c) & 0x3f, host.pending_flags);
        expect_answer(row, c);
        expect_line_use(row);
    }
}

TEST(TextForms, AnswerTheAddressOfTheNativeText)
{
    for (const entry_row &row : ENTRY_ROWS) {
        if (row.kind != answer_kind::text)
            continue;
        const char *expected = native_text(row.native);
        for (const host_setting &host : HOST_SETTINGS)
            EXPECT_EQ(result_text(call_row(row, host)), expected) << row.name;
    }
}

std::string row_name(const testing::TestParamInfo<entry_row> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Exports, EveryEntryPoint, testing::ValuesIn(ENTRY_ROWS), row_name);

TEST(ExportNames, FormsThatDoNotExistDoNotResolve)
{
    const char *absent[] = {
        "stdrsa",      "PEAD",          "pead",         "psad",           "Psad",
        "PEAd",        "stdpeaD",       "stdPSAD",      "eaddouble",      "neaddouble",
        "saddouble",   "nsaddouble",    "rsaddouble",   "titredouble",    "detaildouble",
        "stdtitredouble", "stddetaildouble", "stdeaddouble", "EA",         "Ead",
        "form_ea",     "form_peaD",     "form_PSAD",
    };
    for (const char *name : absent)
        EXPECT_EQ(find_entry(name), nullptr) << name;
}

TEST(ExportNames, NoArgumentStdFormsLeaveThePushedChannelToTheCaller)
{
    // A caller that pushes a channel for these finds it still on the stack.
    for (const char *name : {"stdnsa", "stdtitre", "stddetail"}) {
        host_call c = call_builder(name).word(CHANNEL).run();
        EXPECT_EQ(c.bytes_removed, 0) << name;
    }
}

// Each text byte for byte, written in hexadecimal as the meter's driver
// defines it; the degree sign and the e with grave accent are single bytes.
struct text_row {
    const char *entry;
    int32_t channel;
    std::vector<unsigned char> bytes;
};

const text_row TEXT_ROWS[] = {
    {"nea", 0, {0x70, 0x48, 0x2A, 0x31, 0x30, 0x30}},
    {"nea", 1, {0x6D, 0x56}},
    {"nea", 2, {0x54, 0xB0, 0x43, 0x20, 0x2A, 0x31, 0x30}},
    {"nead", 0, {0x70, 0x48}},
    {"nead", 1, {0x6D, 0x56}},
    {"nead", 2, {0x54, 0xB0, 0x43}},
    {"nea", 3, {}},
    {"nea", -1, {}},
    {"nead", 7, {}},
    {"nead", INT32_MIN, {}},
    {"nsad", 0, {}},
    {"neb", 0, {}},
    {"nsb", 5, {}},
    {"nsa", 0, {}},
    {"titre", 0, {0x51, 0x44, 0x58, 0x35, 0x38, 0x30, 0x20, 0x65, 0x6E, 0x20, 0x2F, 0x64, 0x65, 0x76,
                  0x2F, 0x74, 0x74, 0x79, 0x53, 0x30}},
};

class EveryText : public testing::TestWithParam<text_row> {};

TEST_P(EveryText, HasItsBytesAtOneAddressWithoutTouchingTheLine)
{
    const text_row &row = GetParam();
    fake::reset();
    const char *first = result_text(call_builder(row.entry).eax(row.channel).run());
    const char *again = result_text(call_builder(row.entry).eax(row.channel).run());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    std::vector<unsigned char> with_nul = row.bytes;
    with_nul.push_back(0);
    EXPECT_EQ(std::vector<unsigned char>(first, first + with_nul.size()), with_nul);
    EXPECT_TRUE(fake::calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, EveryText, testing::ValuesIn(TEXT_ROWS));

TEST(IdentityTexts, DetailIsSixtySixSingleByteCharacters)
{
    const char *detail = result_text(call_builder("detail").run());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(strlen(detail), 66u);
    EXPECT_EQ(static_cast<unsigned char>(detail[11]), 0xE8);
    EXPECT_EQ(std::string(detail, 11), "so pour phm");
    EXPECT_EQ(std::string(detail + 12), "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005");
}

TEST(IdentityTexts, EmptyTextsAreOneAddressPerOperation)
{
    // Asked with different channels, an operation still answers one address.
    for (const char *name : {"nsad", "neb", "nsb"}) {
        const char *first = result_text(call_builder(name).eax(0).run());
        for (uint32_t channel : {1u, 2u, 99u, 0xFFFFFFFFu})
            EXPECT_EQ(result_text(call_builder(name).eax(channel).run()), first) << name;
    }
}

// The constant families leave the line alone: a reading after them gets the
// reply that was waiting before them.
TEST(AbsentFamilies, DoNotDisturbTheNextReading)
{
    fake::reset();
    fake::script_bytes("RD   7.01 \r");
    for (const entry_row &row : ENTRY_ROWS) {
        if (row.reads)
            continue;
        call_builder call(row.name);
        place_arguments(call, row.arguments);
        call.run();
    }
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(host_call_st0(call_builder("ead").eax(0).run()), 7.01);
}


// The peaD cell keeps its reading while every other entry point runs, the
// PSAD cell its answer while every entry point but PSAD runs.
TEST(PointerForms, CellsOutliveCallsOfOtherEntryPoints)
{
    fake::reset();
    fake::script_bytes("RD   7.01 \r");
    const double *reading_cell = result_cell(call_builder("peaD").eax(0).run());
    ASSERT_NE(reading_cell, nullptr);
    ASSERT_EQ(*reading_cell, 7.01);
    const double *answer_cell = nullptr;
    for (const entry_row &row : ENTRY_ROWS) {
        if (strcmp(row.name, "peaD") == 0)
            continue;
        host_call c = call_row(row, HOST_SETTINGS[0]);
        if (strcmp(row.name, "PSAD") == 0)
            answer_cell = result_cell(c);
        EXPECT_EQ(*reading_cell, 7.01) << "after " << row.name;
    }
    ASSERT_NE(answer_cell, nullptr);
    call_row(ENTRY_ROWS[0], HOST_SETTINGS[0]);
    call_builder("peaD").eax(0).run();
    EXPECT_EQ(bits_of(*answer_cell), bits_of(NO_VALUE));
}

}  // namespace
