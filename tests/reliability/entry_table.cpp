/*
 * Pairs calls to the library's entry points with the answers a host must get, then makes and
 * judges those calls. Each row holds a function that lays the arguments into a call_builder, the
 * bytes the callee must remove and the expected answer. call_entry prepares the fake line and runs
 * a row under the given host state; expect_entry_answer compares the outcome with the same row and
 * state. The fake line's call log is shared between the two, so a result must be checked before
 * the next call_entry resets it.
 */
#include "entry_table.h"

#include "support/fake_line.h"

#include <gtest/gtest.h>

// The extern declaration in entry_table.h gives this const array external linkage; without it the
// name would be local to this file. The number fills positions 5 to 9, counted from 1.
const char READING_REPLY[] = "pH  7.012 \r\n";

namespace {

// The x87 exception flags: bits 0 to 5 of the status word.
constexpr uint16_t EXCEPTION_FLAGS = 0x3f;

// At namespace scope because its address goes into a register and must still be valid when the
// call runs, after the argument function has returned.
const double PSAD_VALUE = 1.5;

const std::string TITLE = "QDX580 en /dev/ttyS0";
// The \xe8 escape ends at the "t", which is no hex digit; a following letter from a to f would be
// taken into it.
const std::string DETAIL = "so pour phm\xe8tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

void none(call_builder &) {}
void channel_in_eax(call_builder &b) { b.eax(0); }
void channel_and_value_in_registers(call_builder &b) { b.eax(0).edx(5); }
// Only the double lies on the stack, so the callee removes 8 bytes, not 12.
void channel_in_eax_double_on_stack(call_builder &b) { b.eax(0).real(1.5); }
void channel_on_stack(call_builder &b) { b.word(0); }
void channel_and_value_on_stack(call_builder &b) { b.word(0).word(5); }
void channel_and_double_on_stack(call_builder &b) { b.word(0).real(1.5); }
void channel_and_single_on_stack(call_builder &b) { b.word(0).single(1.5f); }
void double_channel(call_builder &b) { b.real(0.0); }
// Native two-double forms: the value nearest the return address.
void value_then_channel(call_builder &b) { b.real(1.5).real(0.0); }
// stdcall puts the first argument nearest the return address, so the order is the reverse of the
// native form.
void channel_then_value(call_builder &b) { b.real(0.0).real(1.5); }
void channel_and_value_address(call_builder &b)
{
    // The narrowing to 32 bits keeps the whole address only where pointers are 32 bits wide.
    b.eax(0).edx(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&PSAD_VALUE)));
}

entry_case integer(const char *name, void (*args)(call_builder &), int32_t removed, int32_t answer,
                   bool reads = false)
{
    return {name, args, answer_kind::INT, removed, reads, answer, {}, 0.0};
}
entry_case text(const char *name, void (*args)(call_builder &), int32_t removed, std::string bytes)
{
    return {name, args, answer_kind::TEXT, removed, false, 0, std::move(bytes), 0.0};
}
entry_case real(const char *name, void (*args)(call_builder &), int32_t removed, double answer,
                bool reads = false)
{
    return {name, args, answer_kind::DOUBLE, removed, reads, 0, {}, answer};
}
// The answer is widened to double without loss, so a row holds the nearest single:
// static_cast<float>(7.012) widened is not the double 7.012.
entry_case single(const char *name, void (*args)(call_builder &), int32_t removed, float answer,
                  bool reads = false)
{
    return {name, args, answer_kind::SINGLE, removed, reads, 0, {}, answer};
}
// Removed bytes are fixed at 0, since both rows of this kind pass their arguments in registers.
entry_case cell(const char *name, void (*args)(call_builder &), double answer, bool reads)
{
    return {name, args, answer_kind::CELL, 0, reads, 0, {}, answer};
}

std::vector<entry_case> build_table()
{
    // The sa, rsa, eb and sb families answer this, as integer or double; the rsb family answers 0.
    const int32_t NV = -777;
    const double NVD = -777.0;
    // Bytes removed count stack arguments only: 4 for a word or single, 8 for a double, so stdsad
    // removes 4 + 8 = 12. The 701 of ea is 7.012 * 100 = 701.2, rounded.
    return {
        // Native convention.
        integer("ea", channel_in_eax, 0, 701, true),
        text("nea", channel_in_eax, 0, "pH*100"),
        real("ead", channel_in_eax, 0, READING_VALUE, true),
        text("nead", channel_in_eax, 0, "pH"),
        integer("sa", channel_and_value_in_registers, 0, NV),
        text("nsa", none, 0, ""),
        real("sad", channel_in_eax_double_on_stack, 8, NVD),
        text("nsad", channel_in_eax, 0, ""),
        integer("rsa", none, 0, NV),
        real("rsad", channel_in_eax, 0, NVD),
        integer("eb", channel_in_eax, 0, NV),
        text("neb", channel_in_eax, 0, ""),
        integer("sb", channel_and_value_in_registers, 0, NV),
        text("nsb", channel_in_eax, 0, ""),
        integer("rsb", channel_in_eax, 0, 0),
        text("titre", none, 0, TITLE),
        text("detail", none, 0, DETAIL),
        // stdcall.
        integer("stdea", channel_on_stack, 4, 701, true),
        text("stdnea", channel_on_stack, 4, "pH*100"),
        text("stdnead", channel_on_stack, 4, "pH"),
        real("stdead", channel_on_stack, 4, READING_VALUE, true),
        integer("stdsa", channel_and_value_on_stack, 8, NV),
        text("stdnsa", none, 0, ""),
        real("stdsad", channel_and_double_on_stack, 12, NVD),
        text("stdnsad", channel_on_stack, 4, ""),
        real("stdrsad", channel_on_stack, 4, NVD),
        integer("stdeb", channel_on_stack, 4, NV),
        text("stdneb", channel_on_stack, 4, ""),
        integer("stdsb", channel_and_value_on_stack, 8, NV),
        text("stdnsb", channel_on_stack, 4, ""),
        integer("stdrsb", channel_on_stack, 4, 0),
        text("stdtitre", none, 0, TITLE),
        text("stddetail", none, 0, DETAIL),
        single("stdeas", channel_on_stack, 4, static_cast<float>(READING_VALUE), true),
        single("stdrsas", channel_on_stack, 4, -777.0f),
        single("stdsas", channel_and_single_on_stack, 8, -777.0f),
        // Doubles only, native.
        real("eadouble", double_channel, 8, READING_VALUE, true),
        text("neadouble", double_channel, 8, "pH"),
        real("sadouble", value_then_channel, 16, NVD),
        text("nsadouble", double_channel, 8, ""),
        real("rsadouble", double_channel, 8, NVD),
        real("ebdouble", double_channel, 8, NVD),
        text("nebdouble", double_channel, 8, ""),
        real("sbdouble", value_then_channel, 16, NVD),
        text("nsbdouble", double_channel, 8, ""),
        real("rsbdouble", double_channel, 8, 0.0),
        // Doubles only, stdcall.
        real("stdeadouble", double_channel, 8, READING_VALUE, true),
        text("stdneadouble", double_channel, 8, "pH"),
        real("stdsadouble", channel_then_value, 16, NVD),
        text("stdnsadouble", double_channel, 8, ""),
        real("stdrsadouble", double_channel, 8, NVD),
        real("stdebdouble", double_channel, 8, NVD),
        text("stdnebdouble", double_channel, 8, ""),
        real("stdsbdouble", channel_then_value, 16, NVD),
        text("stdnsbdouble", double_channel, 8, ""),
        real("stdrsbdouble", double_channel, 8, 0.0),
        // Doubles through addresses.
        cell("peaD", channel_in_eax, READING_VALUE, true),
        cell("PSAD", channel_and_value_address, NVD, false),
    };
}

}  // namespace

const std::vector<entry_case> &all_entries()
{
    // Built on the first call, which must come after this file's strings are constructed, so not
    // from another file's static initializer.
    static const std::vector<entry_case> table = build_table();
    return table;
}

host_call call_entry(const entry_case &e, const host_state &state)
{
    // The reset comes before the scripting, which it would otherwise wipe out, and empties the log
    // so that opens are counted for this call alone.
    fake::reset();
    if (e.reads)
        fake::script_bytes(READING_REPLY);
    call_builder b(e.name);
    e.arguments(b);
    return b.control_word(state.control_word)
        .pending_flags(state.pending_flags)
        .misalign(state.misalign)
        .run();
}

void expect_entry_answer(const entry_case &e, const host_state &state, const host_call &c)
{
    SCOPED_TRACE(e.name);
    // Both kinds come back in st0, leaving one value on the x87 stack; a CELL answer is a pointer
    // and leaves none.
    bool floating = e.kind == answer_kind::DOUBLE || e.kind == answer_kind::SINGLE;
    EXPECT_EQ(c.bytes_removed, e.bytes_removed);
    EXPECT_TRUE(host_call_kept_registers(c));
    EXPECT_EQ(host_call_x87_depth(c), floating ? 1 : 0);
    EXPECT_EQ(host_call_control_word_after(c), state.control_word);
    // The mask drops the other status bits, such as the stack top, which a floating answer moves.
    // pending_flags must therefore stay within 0x3f.
    EXPECT_EQ(host_call_status_word_after(c) & EXCEPTION_FLAGS, state.pending_flags);
    switch (e.kind) {
    case answer_kind::INT:
        EXPECT_EQ(result_int(c), e.int_answer);
        break;
    case answer_kind::TEXT:
        // ASSERT leaves the function on a null pointer, so the next line cannot dereference it.
        ASSERT_NE(result_text(c), nullptr);
        EXPECT_EQ(std::string(result_text(c)), e.text);
        break;
    case answer_kind::DOUBLE:
    case answer_kind::SINGLE:
        // Comparing bits tells -0.0 from 0.0, which == would not.
        EXPECT_EQ(bits_of(host_call_st0(c)), bits_of(e.real_answer));
        break;
    case answer_kind::CELL:
        ASSERT_NE(result_cell(c), nullptr);
        EXPECT_EQ(bits_of(*result_cell(c)), bits_of(e.real_answer));
        break;
    }
    // Only the reading forms touch the line, each exactly once.
    EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), e.reads ? 1u : 0u);
    // Nothing may stay open, so a row that reads must also have closed the port it opened.
    EXPECT_EQ(fake::open_count(), 0);
}
