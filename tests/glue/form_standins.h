// Recording stand-ins for the form functions of src/entry/entry.h. Linked
// with the calling-convention glue instead of the library's forms, they show
// which form each exported routine reaches and with which arguments, and
// each answers a value of its own, so that the test sees what the glue does
// to the result on its way back.
#pragma once

#include <stdint.h>

// What the latest stand-in received.
struct form_record {
    const char *form;         // its name, null before any call
    int calls;                // stand-ins run since the last reset
    int int_count;
    int32_t ints[2];          // integer arguments, in C parameter order
    int double_count;
    uint64_t doubles[2];      // double arguments as bits, in C parameter order
    bool has_single;
    uint32_t single;          // the single argument as bits
    const void *address;      // the pointer argument
};

void reset_form_record();
const form_record &last_form_record();

// The answer of each stand-in, from the position of the first export row
// that reaches it: an integer 0x5A000000 + position, a text or cell address
// 0xF0000000 + 16 * position, a double or single position + 1. On i386
// double and single answers are handed back in extended precision with a
// few low bits set, which the glue must round away (see form_standins.cpp).
int standin_position(const char *form);
