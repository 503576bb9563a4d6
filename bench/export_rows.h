// The export table as data for the benchmarks: every exported name with its
// form function, the stack words its convention takes, where its result
// comes back, and its empty twin.
#pragma once

#include "entry/parameter_lists.h"
#include "lean_call.h"

#include <stdint.h>

struct export_row {
    const char *name;
    const char *form;
    uint32_t stack_words;
    bool floating_result;
    bool runs_fpu_guard;  // saves and restores the host's x87 environment
    void (*empty)();
};

constexpr bool FLOATING_INT32 = false;
constexpr bool FLOATING_TEXT = false;
constexpr bool FLOATING_CELL = false;
constexpr bool FLOATING_DOUBLE = true;
constexpr bool FLOATING_SINGLE = true;

constexpr bool GUARD_FPU = true;
constexpr bool GUARD_PLAIN = false;

constexpr export_row EXPORT_ROWS[] = {
#define ENTRY(name, form, convention, parameters, result, floating_point, operation)             \
    {#name, #form, I386_STACK_BYTES(convention, parameters) / 4, FLOATING_##result,             \
     GUARD_##floating_point, empty_##name},
#include "entry/exports.def"
#undef ENTRY
};

constexpr int EXPORT_COUNT = sizeof EXPORT_ROWS / sizeof EXPORT_ROWS[0];
