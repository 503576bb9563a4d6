// One call of an exported entry point as a host of this processor makes it:
// the arguments given in parameter order (channel first) and placed where
// the row's convention wants them, the host's floating-point state around
// the call, and the answer read back from where the convention puts it.
// This is the one place that turns a row of the export table into
// registers and stack words.
#pragma once

#include "export_table.h"
#include "hostcall.h"

#include <stdint.h>

// An argument as its kind and bits: an integer, an address, a double or a
// single, as the row's parameter list has it.
struct entry_argument {
    char kind;  // 'I', 'P', 'D', 'R' or 'F'
    uint64_t bits;
};

entry_argument integer_argument(int32_t value);
entry_argument address_argument(const void *address);
entry_argument double_argument(double value);
entry_argument single_argument(float value);

// The floating-point state the host calls under.
struct host_fp_state {
    uint16_t control_word = 0x037f;  // x87, as a C program starts on Linux
    uint16_t pending_flags = 0;      // x87 exception flags set before the call
    uint32_t mxcsr = 0x1f80;         // SSE, as a C program starts (x86-64 only)
};

// A call of the entry point with junk in every argument register.
host_call blank_host_call(const void *entry);

// Places the arguments where the row's convention wants them: count and
// kinds as the row's parameters have them (a double for an R parameter).
// Registers and words no argument takes are left as they are.
void place_entry_arguments(host_call &call, const export_row &row, const entry_argument *args,
                           int count);

void set_host_fp_state(host_call &call, const host_fp_state &fp);

// Stack bytes the row's entry point removes on this processor.
int32_t entry_bytes_removed(const export_row &row);

// x87 registers in use after the row's entry point returns.
int entry_x87_depth_after(const export_row &row);

// Whether the result comes back in a floating-point register.
bool result_is_floating(result_type result);

// The answer of a call as the row's result type has it: integers, doubles
// and singles as a double; for a cell, the double it points to.
double entry_numeric_answer(const host_call &call, const export_row &row);
const char *entry_text_answer(const host_call &call);
const double *entry_cell_answer(const host_call &call);
int32_t entry_int_answer(const host_call &call);
