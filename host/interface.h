// The interface of a driver library of this kind, as a host sees it: the 58
// entry points of the export table (where each takes its arguments, what it
// returns and removes, harness/entry_call.h), and what each must answer where
// the answer is fixed.
#pragma once

#include "harness/export_table.h"

#include "vantrel.h"

#include <stdint.h>

// What the answer must be.
enum class answer {
    reading,      // whatever the meter gives: any number
    exact,        // the value of the row
    empty_text,   // a pointer to a single NUL byte
    some_text,    // a non-empty text
    same_text,    // the very pointer that the native operation answers
};

struct interface_row {
    const export_row *row;
    answer expected;
    double value;           // for exact
    const char *reference;  // for same_text: the native entry point
};

// What the export row's entry point must answer.
interface_row interface_of(const export_row &row);

// Names close to real ones that must not resolve.
extern const char *const ABSENT_NAMES[];
extern const int ABSENT_NAMES_SIZE;
