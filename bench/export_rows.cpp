/*
 * Turns an export row and its arguments into a lean call, and the finished call back into a
 * number. The placing is left to the host call code, whose registers are copied over; the answer
 * means something only after lean_call_repeat has run the call.
 */
#include "export_rows.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__i386__)

lean_call lean_call_of(const void *entry, const export_row &row, const entry_argument *args,
                       int count)
{
    host_call placed = blank_host_call(entry);
    place_entry_arguments(placed, row, args, count);
    lean_call call{};
    // Checked before the copy, which would otherwise run past call.stack: four words fit, a fifth
    // ends the program.
    if (placed.stack_words > sizeof call.stack / sizeof call.stack[0]) {
        fprintf(stderr, "%s takes more stack words than a lean call holds\n", row.name);
        exit(1);
    }
    call.entry = entry;
    call.eax = placed.eax;
    call.edx = placed.edx;
    call.ecx = placed.ecx;
    call.stack_words = placed.stack_words;
    memcpy(call.stack, placed.stack, placed.stack_words * sizeof placed.stack[0]);
    call.floating_result = result_is_floating(row.result) ? 1 : 0;
    return call;
}

// ST(0) was stored as a double, exactly for a single too.
double lean_call_answer(const lean_call &call, const export_row &row)
{
    switch (row.result) {
    case result_type::DOUBLE:
    case result_type::SINGLE: return call.result_real;
    case result_type::CELL:
        // The result is an address, so the memory behind it must still be mapped when the answer
        // is read.
        return *reinterpret_cast<const double *>(static_cast<uintptr_t>(call.result_int));
    case result_type::INT32: return static_cast<int32_t>(call.result_int);
    case result_type::TEXT: break;
    }
    // Text has no numeric answer and gives 0.0.
    return 0.0;
}

#elif defined(__x86_64__)

lean_call lean_call_of(const void *entry, const export_row &row, const entry_argument *args,
                       int count)
{
    host_call placed = blank_host_call(entry);
    place_entry_arguments(placed, row, args, count);
    lean_call call{};
    call.entry = entry;
    call.rdi = placed.rdi;
    call.rsi = placed.rsi;
    call.xmm0 = placed.xmm0;
    call.xmm1 = placed.xmm1;
    call.floating_result = result_is_floating(row.result) ? 1 : 0;
    return call;
}

// XMM0 holds a double, or a single in its low 32 bits.
double lean_call_answer(const lean_call &call, const export_row &row)
{
    switch (row.result) {
    case result_type::DOUBLE: {
        double value;
        // result_real is an integer holding raw bits, so they are copied; a cast would turn 1.0
        // into 4607182418800017408.
        memcpy(&value, &call.result_real, sizeof value);
        return value;
    }
    case result_type::SINGLE: {
        float value;
        // Four bytes are copied, the low half on this little-endian processor.
        memcpy(&value, &call.result_real, sizeof value);
        return value;
    }
    case result_type::CELL:
        return *reinterpret_cast<const double *>(static_cast<uintptr_t>(call.result_int));
    // Drops the upper half of RAX, which a 32-bit result leaves undefined: 0xFFFFFFFF becomes -1.
    case result_type::INT32: return static_cast<int32_t>(call.result_int);
    case result_type::TEXT: break;
    }
    return 0.0;
}

#endif
