// The library's export table (src/entry/exports.def) as data, for everyone
// who calls the library as a host does: the tests, the host program's check
// and the benchmarks. Where each row's arguments go and what it removes is
// derived from its convention and parameters in one place (entry_call.h).
#pragma once

#include <stdint.h>

enum class call_convention { NATIVE, STD };

// Parameter lists, channel first; see exports.def for the letters.
enum class parameter_list { NONE, I, I_I, I_D, I_P, I_F, R, R_D, R_R };

enum class result_type { INT32, TEXT, CELL, DOUBLE, SINGLE };

// What the row does with the floating-point state; see exports.def.
enum class floating_use { PLAIN, CONSTANT, FPU };

struct export_row {
    const char *name;
    const char *form;
    call_convention convention;
    parameter_list parameters;
    const char *kinds;      // the parameters' letters in order: "ID" for I_D
    result_type result;
    floating_use floating_point;
    const char *operation;  // the native operation the form reaches
};

extern const export_row EXPORT_ROWS[];
extern const int EXPORT_COUNT;

// The row of an exported name, or null.
const export_row *export_row_named(const char *name);

// Whether the row's operation reads the meter (ead, or ea through it).
bool row_reads(const export_row &row);
