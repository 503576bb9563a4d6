// The interface of a driver library of this kind, as a host sees it: the 58
// entry points, where each takes its arguments, what it returns, how many
// stack bytes it removes, and what it must answer where the answer is fixed.
#pragma once

#include <stdint.h>

// Where the caller puts the arguments. "ch" is a 32-bit channel, "real" a
// double, "int" a 32-bit value, "cell" the address of a double.
enum class arguments {
    none,
    ch_eax,
    ch_eax_int_edx,      // sa, sb
    ch_eax_real_stack,   // sad: the value at offset 4
    ch_eax_cell_edx,     // PSAD
    ch_stack,            // stdcall, channel at offset 4
    ch_int_stack,        // stdsa, stdsb
    ch_real_stack,       // stdsad: channel at 4, value at 8
    ch_single_stack,     // stdsas: channel at 4, value at 8
    real_ch_stack,       // double forms: the channel as a double at offset 4
    native_real_pair,    // sadouble, sbdouble: value at 4, channel at 12
    std_real_pair,       // stdsadouble, stdsbdouble: channel at 4, value at 12
};

enum class result { integer, text, real, single, cell };

// What the answer must be.
enum class answer {
    reading,      // whatever the meter gives: any number
    exact,        // the value of the row
    empty_text,   // a pointer to a single NUL byte
    some_text,    // a non-empty text
    same_text,    // the very pointer that the row's reference entry answers
};

struct entry_row {
    const char *name;
    arguments args;
    result kind;
    answer expected;
    double value;           // for exact
    const char *reference;  // for same_text
};

extern const entry_row INTERFACE[];
extern const int INTERFACE_SIZE;

// Names close to real ones that must not resolve.
extern const char *const ABSENT_NAMES[];
extern const int ABSENT_NAMES_SIZE;

// Stack bytes the entry point removes: the size of its stack arguments.
int32_t stack_bytes(arguments args);

// NO_VALUE, the answer that means "no value".
constexpr double NO_VALUE = -777.0;
