// A lean host call for measuring: the entry point is called in its own
// convention (registers loaded, stack words pushed last to first, the callee
// removes them) and its result is stored, as a host stores it, and nothing
// else is done around the call. Beside it, one empty routine per exported
// name in the same convention, as the yardstick of a call's own cost.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct lean_call {
    const void *entry;
    uint32_t eax, edx, ecx;
    uint32_t stack_words;      // at most 4
    uint32_t stack[4];         // stack[0] ends up at offset 4
    uint32_t floating_result;  // 1: the result is in ST(0), else in EAX
    uint32_t result_int;       // EAX after the latest call
    double result_real;        // ST(0) after the latest call, stored as a double
};

// Makes the call `count` times in a row.
void lean_call_repeat(lean_call *call, uint32_t count);

// empty_NAME for every exported NAME: takes nothing, removes the stack bytes
// that NAME removes, and returns zero where NAME returns its result.
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    void empty_##name();
#include "entry/exports.def"
#undef ENTRY
}

static_assert(offsetof(lean_call, stack_words) == 16, "layout shared with the assembly");
static_assert(offsetof(lean_call, floating_result) == 36, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_int) == 40, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_real) == 44, "layout shared with the assembly");
