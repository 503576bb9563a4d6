// The export table as the benchmarks use it: the rows of
// harness/export_table.h, the empty twin of each (made from the same
// table in lean_call_<arch>.S), and lean calls built from a row the way
// entry_call.h places a host's arguments on this processor.
#pragma once

#include "harness/entry_call.h"
#include "harness/export_table.h"
#include "lean_call.h"

using empty_routine = void (*)();

// The empty twin of EXPORT_ROWS[k] is EMPTY_ROUTINES[k]: both follow the
// order of exports.def.
constexpr empty_routine EMPTY_ROUTINES[] = {
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) empty_##name,
#include "entry/exports.def"
#undef ENTRY
};
constexpr int EMPTY_ROUTINE_COUNT = sizeof EMPTY_ROUTINES / sizeof EMPTY_ROUTINES[0];

// A lean call of `entry` in the row's convention with the given arguments
// (parameter order, channel first), its result stored where the row's
// result comes back. `entry` may be the row's empty twin.
lean_call lean_call_of(const void *entry, const export_row &row, const entry_argument *args,
                       int count);

// The answer of the latest call as a number: integers, doubles and singles
// as a double; for a cell, the double it points to.
double lean_call_answer(const lean_call &call, const export_row &row);
