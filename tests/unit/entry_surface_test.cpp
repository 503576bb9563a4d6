// All 58 exported entry points, each called as a host calls it: arguments
// where its convention puts them, registers and stack that carry no argument
// filled with junk, the host's x87 state set before the call. Every call must
// remove exactly its own stack arguments, keep the callee-saved registers and
// the host's control word, leave the x87 stack as its result kind says, and
// give the answer of the operation it reaches.
#include "support/calls.h"
#include "support/entry_table.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

constexpr double NO_VALUE = -777.0;

// A host's state around the call. What the i386 registers that carry no
// argument hold, a caller's word above the arguments and the stack's
// alignment exist on i386 only.
host_setting setting(uint32_t eax, uint32_t edx, uint32_t ecx, bool extra_word,
                     uint16_t control_word, uint16_t pending_flags, uint32_t misalign)
{
    host_setting s;
#if defined(__i386__)
    s.eax = eax;
    s.edx = edx;
    s.ecx = ecx;
    s.extra_word = extra_word;
    s.misalign = misalign;
#else
    (void)eax, (void)edx, (void)ecx, (void)extra_word, (void)misalign;
#endif
    s.control_word = control_word;
    s.pending_flags = pending_flags;
    return s;
}

const host_setting HOST_SETTINGS[] = {
    host_setting{},
    // Register contents that are valid channels and values.
    setting(2, 1, 0, true, DEFAULT_CONTROL_WORD, 0, 4),
    setting(0, 0, 0, false, 0x0f7f /* round toward zero */, 0x01 /* invalid */, 8),
    setting(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0x007f /* single precision */, 0x20, 12),
};

// A text entry point asked for a channel, when it takes one.
const char *text_for(const char *name, int32_t channel)
{
    call_builder call(name);
    if (call.row().kinds[0] != '\0')
        call.arg(channel);
    return result_text(call.run());
}

// The native text entry point, asked for the same channel.
const char *native_text(const char *native) { return text_for(native, ENTRY_CHANNEL); }

class EveryEntryPoint : public testing::TestWithParam<entry_row> {};

TEST_P(EveryEntryPoint, KeepsItsConventionAndAnswers)
{
    const entry_row &row = GetParam();
    for (const host_setting &host : HOST_SETTINGS) {
#if defined(__i386__)
        SCOPED_TRACE(testing::Message() << "eax " << std::hex << host.eax << " misalign "
                                        << host.misalign);
#endif
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << host.control_word);
        expect_entry_row(row, host, call_entry_row(row, host));
    }
}

TEST(TextForms, AnswerTheAddressOfTheNativeText)
{
    for (const entry_row &row : ENTRY_ROWS) {
        if (row.kind != answer_kind::text)
            continue;
        const char *expected = native_text(row.native);
        for (const host_setting &host : HOST_SETTINGS)
            EXPECT_EQ(result_text(call_entry_row(row, host)), expected) << row.name;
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

#if defined(__i386__)
TEST(ExportNames, NoArgumentStdFormsLeaveThePushedChannelToTheCaller)
{
    // A caller that pushes a channel for these finds it still on the stack.
    for (const char *name : {"stdnsa", "stdtitre", "stddetail"}) {
        host_call c = call_builder(name).caller_word(ENTRY_CHANNEL).run();
        EXPECT_EQ(c.bytes_removed, 0) << name;
    }
}
#endif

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
    const char *first = text_for(row.entry, row.channel);
    const char *again = text_for(row.entry, row.channel);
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
        const char *first = result_text(call_builder(name).arg(0).run());
        for (uint32_t channel : {1u, 2u, 99u, 0xFFFFFFFFu})
            EXPECT_EQ(result_text(call_builder(name).arg(channel).run()), first) << name;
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
        entry_row_call(row).run();
    }
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(host_call_real(call_builder("ead").arg(0).run()), 7.01);
}


// The peaD cell keeps its reading while every other entry point runs, the
// PSAD cell its answer while every entry point but PSAD runs.
TEST(PointerForms, CellsOutliveCallsOfOtherEntryPoints)
{
    fake::reset();
    fake::script_bytes("RD   7.01 \r");
    const double *reading_cell = result_cell(call_builder("peaD").arg(0).run());
    ASSERT_NE(reading_cell, nullptr);
    ASSERT_EQ(*reading_cell, 7.01);
    const double *answer_cell = nullptr;
    for (const entry_row &row : ENTRY_ROWS) {
        if (strcmp(row.name, "peaD") == 0)
            continue;
        host_call c = call_entry_row(row, HOST_SETTINGS[0]);
        if (strcmp(row.name, "PSAD") == 0)
            answer_cell = result_cell(c);
        EXPECT_EQ(*reading_cell, 7.01) << "after " << row.name;
    }
    ASSERT_NE(answer_cell, nullptr);
    call_entry_row(ENTRY_ROWS[0], HOST_SETTINGS[0]);
    call_builder("peaD").arg(0).run();
    EXPECT_EQ(bits_of(*answer_cell), bits_of(NO_VALUE));
}

}  // namespace
