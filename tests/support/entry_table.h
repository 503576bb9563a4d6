// All 58 entry points as the export table has them, each with the answer it
// must give to one fixed call: channel 0 (or the double 0.0), the values
// below, and the fake meter answering ENTRY_REPLY. Where the arguments go,
// what is removed and where the answer comes back follow from the table's
// convention and parameters; what the answer is follows from the operation
// the row reaches and its result type. Tests run the same calls under many
// host conditions, on either processor.
#pragma once

#include "support/calls.h"

#include <stdint.h>
#include <vector>

enum class answer_kind { int32, text, real, single, cell };

struct entry_row {
    const char *name;
    const export_row *row;
    int32_t removed;     // stack bytes the entry point removes on this processor
    answer_kind kind;
    double number;       // int32, real, single and cell answers
    const char *text;    // text answers
    bool reads;          // runs one transaction on the line
    const char *native;  // the native operation the form reaches
};

extern const std::vector<entry_row> ENTRY_ROWS;

constexpr int32_t ENTRY_CHANNEL = 0;
extern const char ENTRY_REPLY[];
constexpr double ENTRY_READING = 7.012;
constexpr int32_t ENTRY_INT_VALUE = 5;
constexpr double ENTRY_DOUBLE_VALUE = 1.5;
constexpr float ENTRY_SINGLE_VALUE = 1.5f;

// What the host leaves around the arguments.
struct host_setting {
#if defined(__i386__)
    uint32_t eax = JUNK_EAX, edx = JUNK_EDX, ecx = JUNK_ECX;  // where no argument goes
    bool extra_word = false;  // a word above the arguments, which is not theirs
#endif
    uint16_t control_word = DEFAULT_CONTROL_WORD;
    uint16_t pending_flags = 0;
    uint32_t mxcsr = DEFAULT_MXCSR;  // x86-64
#if defined(__i386__)
    uint32_t misalign = 0;
#endif
};

// The row's call with the table's arguments.
call_builder entry_row_call(const entry_row &row);

// Resets the fake line, scripts ENTRY_REPLY, and calls the row's entry point
// as the host setting says.
host_call call_entry_row(const entry_row &row, const host_setting &host);

// Checks what the call left behind: bytes removed, callee-saved registers,
// x87 depth, the host's control word, exception flags and MXCSR, the answer,
// and that only the reading rows used the line, each once and closing it.
void expect_entry_row(const entry_row &row, const host_setting &host, const host_call &c);
