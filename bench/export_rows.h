// The export table as data for the benchmarks: every exported name with its
// form function, the stack words its convention takes, where its result
// comes back, and its empty twin.
#pragma once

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

constexpr uint32_t STACK_WORDS_NONE = 0;
constexpr uint32_t STACK_WORDS_EAX = 0;
constexpr uint32_t STACK_WORDS_EAX_EDX = 0;
constexpr uint32_t STACK_WORDS_EAX_STACK8 = 2;
constexpr uint32_t STACK_WORDS_STACK4 = 1;
constexpr uint32_t STACK_WORDS_STACK8 = 2;
constexpr uint32_t STACK_WORDS_STACK12 = 3;
constexpr uint32_t STACK_WORDS_STACK16 = 4;
constexpr uint32_t STACK_WORDS_STACK16_SWAPPED = 4;

constexpr bool FLOATING_INT = false;
constexpr bool FLOATING_DOUBLE = true;
constexpr bool FLOATING_SINGLE = true;

constexpr bool GUARD_FPU = true;
constexpr bool GUARD_PLAIN = false;

constexpr export_row EXPORT_ROWS[] = {
#define ENTRY(name, form, arguments, result, floating_point)                              \
    {#name, #form, STACK_WORDS_##arguments, FLOATING_##result, GUARD_##floating_point, \
     empty_##name},
#include "entry/exports.def"
#undef ENTRY
};

constexpr int EXPORT_COUNT = sizeof EXPORT_ROWS / sizeof EXPORT_ROWS[0];
