// A lean host call for measuring: the entry point is called in its own
// convention (arguments where the convention wants them; on i386 stack
// words pushed last to first and removed by the callee) and its result is
// stored, as a host stores it, and nothing else is done around the call.
// Beside it, one empty routine per exported name in the same convention, as
// the yardstick of a call's own cost. One layout per processor
// (lean_call_<arch>.S); bench/export_rows.h fills in either from a row.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

#if defined(__i386__)

struct lean_call {
    const void *entry;
    uint32_t eax, edx, ecx;
    uint32_t stack_words;      // at most 4
    uint32_t stack[4];         // stack[0] ends up at offset 4
    uint32_t floating_result;  // 1: the result is in ST(0), else in EAX
    uint32_t result_int;       // EAX after the latest call
    double result_real;        // ST(0) after the latest call, stored as a double
};

#elif defined(__x86_64__)

struct lean_call {
    const void *entry;
    uint64_t rdi, rsi;         // integer and address arguments
    uint64_t xmm0, xmm1;       // low 64 bits of the floating arguments
    uint32_t floating_result;  // 1: the result is in XMM0, else in RAX
    uint32_t reserved;
    uint64_t result_int;       // RAX after the latest call
    uint64_t result_real;      // low 64 bits of XMM0 after the latest call:
                               // a double, or a single in the low 32 bits
};

#else
#error "lean calls are written for i386 and x86-64"
#endif

// Makes the call `count` times in a row.
void lean_call_repeat(lean_call *call, uint32_t count);
// The same from a host in a hostile floating-point state (x87 control word
// rounding toward zero with invalid operations unmasked, the precision flag
// pending and a value left on the x87 stack; on x86-64 also an MXCSR rounding toward zero with
// flush-to-zero and denormals-are-zero); the caller's state comes back.
void lean_call_repeat_hostile(lean_call *call, uint32_t count);

// empty_NAME for every exported NAME: takes nothing, removes the stack bytes
// that NAME removes, and returns zero where NAME returns its result.
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    void empty_##name();
#include "entry/exports.def"
#undef ENTRY
}

#if defined(__i386__)
static_assert(offsetof(lean_call, stack_words) == 16, "layout shared with the assembly");
static_assert(offsetof(lean_call, floating_result) == 36, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_int) == 40, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_real) == 44, "layout shared with the assembly");
#else
static_assert(offsetof(lean_call, rdi) == 8, "layout shared with the assembly");
static_assert(offsetof(lean_call, xmm0) == 24, "layout shared with the assembly");
static_assert(offsetof(lean_call, floating_result) == 40, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_int) == 48, "layout shared with the assembly");
static_assert(offsetof(lean_call, result_real) == 56, "layout shared with the assembly");
#endif
