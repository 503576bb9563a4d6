/*
 * Builds one expected result per export row, makes the row's call against the fake line and checks
 * what came back. make_entry_rows joins EXPORT_ROWS with OPERATION_ANSWERS by operation name
 * during static initialisation, so other files' static initialisers cannot rely on ENTRY_ROWS. A
 * test takes a row through call_entry_row and hands the returned host_call to expect_entry_row
 * with the same host_setting. Those checks read the fake line's log, so they must run before the
 * next reset or call.
 */
#include "support/entry_table.h"

#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

const char ENTRY_REPLY[] = "pH  7.012 \r\n";

namespace {

constexpr double NO_VALUE = -777.0;
// Has static storage because a 'P' argument passes its address, which must still be valid when
// run() is called after entry_row_call has returned.
const double PSAD_VALUE = ENTRY_DOUBLE_VALUE;

constexpr uint16_t EXCEPTION_FLAGS = 0x3f;
constexpr uint32_t EXTRA_WORD = 0x5EC0DE00u;

const char TITLE[] = "QDX580 en /dev/ttyS0";
const char DETAIL[] = "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

// What each operation answers to the table's call, written from the
// operations' own tables: channel 0 reads 7.012, 701 hundredths of pH.
struct operation_answer {
    const char *operation;
    double number;
    const char *text;
};

const operation_answer OPERATION_ANSWERS[] = {
    {"ea", 701, nullptr},       {"nea", 0, "pH*100"},      {"ead", ENTRY_READING, nullptr},
    {"nead", 0, "pH"},          {"sa", NO_VALUE, nullptr},  {"nsa", 0, ""},
    {"sad", NO_VALUE, nullptr}, {"nsad", 0, ""},            {"rsa", NO_VALUE, nullptr},
    {"rsad", NO_VALUE, nullptr}, {"eb", NO_VALUE, nullptr}, {"neb", 0, ""},
    {"sb", NO_VALUE, nullptr},  {"nsb", 0, ""},             {"rsb", 0, nullptr},
    {"titre", 0, TITLE},        {"detail", 0, DETAIL},
};

// Aborts on an unknown operation, so an export row without an answer here stops the program before
// main.
const operation_answer &answer_of(const char *operation)
{
    for (const operation_answer &a : OPERATION_ANSWERS)
        if (strcmp(a.operation, operation) == 0)
            return a;
    fprintf(stderr, "no answer for the operation %s\n", operation);
    abort();
}

answer_kind kind_of(result_type result)
{
    switch (result) {
    case result_type::INT32: return answer_kind::int32;
    case result_type::TEXT: return answer_kind::text;
    case result_type::CELL: return answer_kind::cell;
    case result_type::DOUBLE: return answer_kind::real;
    case result_type::SINGLE: return answer_kind::single;
    }
    return answer_kind::int32;
}

std::vector<entry_row> make_entry_rows()
{
    std::vector<entry_row> rows;
    for (int k = 0; k < EXPORT_COUNT; k++) {
        const export_row &e = EXPORT_ROWS[k];
        const operation_answer &a = answer_of(e.operation);
        answer_kind kind = kind_of(e.result);
        // A float answer is compared as a double, so the expected number takes the same trip:
        // 7.012 narrowed to float and widened again has other bits than the double 7.012.
        double number = kind == answer_kind::single ? static_cast<float>(a.number) : a.number;
        rows.push_back({e.name, &e, entry_bytes_removed(e), kind, number, a.text, row_reads(e),
                        e.operation});
    }
    return rows;
}

// Floating-point answers are compared by bit pattern, so 0.0 and -0.0 differ. A null cell or text
// ends this function only; the caller's remaining checks still run.
void expect_answer(const entry_row &row, const host_call &c)
{
    switch (row.kind) {
    case answer_kind::int32:
        EXPECT_EQ(result_int(c), static_cast<int32_t>(row.number));
        break;
    case answer_kind::real:
        EXPECT_EQ(bits_of(host_call_real(c)), bits_of(row.number));
        break;
    case answer_kind::single:
        EXPECT_EQ(bits_of(host_call_single(c)), bits_of(row.number));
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

const std::vector<entry_row> ENTRY_ROWS = make_entry_rows();

// Walks the row's kinds letter by letter. An 'I' or 'R' in first place is the channel, later a
// plain value: kinds "ID" would give 0 and 1.5, "II" 0 and 5.
call_builder entry_row_call(const entry_row &row)
{
    call_builder call(row.name);
    bool first = true;
    for (const char *kind = row.row->kinds; *kind != '\0'; kind++, first = false) {
        switch (*kind) {
        case 'I': call.arg(first ? ENTRY_CHANNEL : ENTRY_INT_VALUE); break;
        case 'P': call.arg(&PSAD_VALUE); break;
        case 'F': call.arg(ENTRY_SINGLE_VALUE); break;
        case 'D': call.arg(ENTRY_DOUBLE_VALUE); break;
        case 'R': call.arg(first ? static_cast<double>(ENTRY_CHANNEL) : ENTRY_DOUBLE_VALUE); break;
        }
    }
    return call;
}

host_call call_entry_row(const entry_row &row, const host_setting &host)
{
    call_builder call = entry_row_call(row);
#if defined(__i386__)
    call.registers_before(host.eax, host.edx, host.ecx).misalign(host.misalign);
    if (host.extra_word)
        call.caller_word(EXTRA_WORD);
#endif
    call.control_word(host.control_word).pending_flags(host.pending_flags).mxcsr(host.mxcsr);
    // Must come before each run: expect_entry_row wants exactly one open and one close in the log,
    // or no calls.
    fake::reset();
    fake::script_bytes(ENTRY_REPLY);
    return call.run();
}

void expect_entry_row(const entry_row &row, const host_setting &host, const host_call &c)
{
    SCOPED_TRACE(row.name);
    EXPECT_EQ(c.bytes_removed, row.removed);
    EXPECT_EQ(host_call_x87_depth(c), entry_x87_depth_after(*row.row));
    EXPECT_TRUE(host_call_kept_registers(c));
    EXPECT_EQ(host_call_control_word_after(c), host.control_word);
    // Only the low six bits are exception flags; the mask drops the condition codes and the stack
    // top, which are not compared here.
    EXPECT_EQ(host_call_status_word_after(c) & EXCEPTION_FLAGS, host.pending_flags);
#if defined(__x86_64__)
    // The whole register is compared, so a newly raised SSE exception flag fails here just as a
    // changed rounding mode does.
    EXPECT_EQ(c.mxcsr_after, host.mxcsr);
#endif
    expect_answer(row, c);
    if (row.reads) {
        EXPECT_EQ(fake::calls_of(FAKE_OPEN).size(), 1u);
        EXPECT_EQ(fake::calls_of(FAKE_CLOSE).size(), 1u);
    } else {
        EXPECT_TRUE(fake::calls().empty());
    }
    EXPECT_EQ(fake::open_count(), 0);
}
