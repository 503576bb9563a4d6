// Calling entry points of the built library as a host does: loaded with
// dlopen, found by name, called through the host_call trampoline with the
// arguments where the row's convention puts them (harness/entry_call.h).
#pragma once

#include "harness/entry_call.h"
#include "harness/hostcall.h"

#include <stdint.h>
#include <string.h>

// The library under test, loaded once for the whole test program.
void *library();
// Address of an exported name, or null.
const void *find_entry(const char *name);
// The export table's row of a name; stops the test program when there is none.
const export_row &row_of(const char *name);

// The x87 control word and the MXCSR a C program starts with on Linux.
constexpr uint16_t DEFAULT_CONTROL_WORD = host_fp_state{}.control_word;
constexpr uint32_t DEFAULT_MXCSR = host_fp_state{}.mxcsr;

#if defined(__i386__)
// Register contents that carry no argument: a callee that reads them shows.
constexpr uint32_t JUNK_EAX = 0xEA0BAD00u;
constexpr uint32_t JUNK_EDX = 0xED0BAD00u;
constexpr uint32_t JUNK_ECX = 0xEC0BAD00u;
#endif

// One call, its arguments given in parameter order (channel first).
class call_builder {
public:
    explicit call_builder(const char *name);
    call_builder &arg(int32_t value) { return add(integer_argument(value)); }
    call_builder &arg(uint32_t value) { return add(integer_argument(static_cast<int32_t>(value))); }
    call_builder &arg(double value) { return add(double_argument(value)); }
    call_builder &arg(float value) { return add(single_argument(value)); }
    call_builder &arg(const double *address) { return add(address_argument(address)); }
    call_builder &control_word(uint16_t cw) { fp_.control_word = cw; return *this; }
    call_builder &pending_flags(uint16_t flags) { fp_.pending_flags = flags; return *this; }
    call_builder &mxcsr(uint32_t value) { fp_.mxcsr = value; return *this; }
#if defined(__i386__)
    // What EAX, EDX and ECX hold where no argument goes.
    call_builder &registers_before(uint32_t eax, uint32_t edx, uint32_t ecx);
    // A word above the arguments that is the caller's, not theirs.
    call_builder &caller_word(uint32_t word) { caller_word_ = word; has_caller_word_ = true; return *this; }
    call_builder &misalign(uint32_t bytes) { misalign_ = bytes; return *this; }
    // Values (1.0 each) the host leaves on the x87 stack, which the
    // conventions forbid.
    call_builder &x87_values(uint32_t count) { x87_values_ = count; return *this; }
#endif
    host_call run();
    const export_row &row() const { return *row_; }

private:
    call_builder &add(entry_argument a);
    const export_row *row_;
    const void *entry_;
    entry_argument args_[2] = {};
    int count_ = 0;
    host_fp_state fp_;
#if defined(__i386__)
    uint32_t eax_ = JUNK_EAX, edx_ = JUNK_EDX, ecx_ = JUNK_ECX;
    uint32_t caller_word_ = 0;
    bool has_caller_word_ = false;
    uint32_t misalign_ = 0;
    uint32_t x87_values_ = 0;
#endif
};

inline int32_t result_int(const host_call &c) { return entry_int_answer(c); }
inline const char *result_text(const host_call &c) { return entry_text_answer(c); }
inline const double *result_cell(const host_call &c) { return entry_cell_answer(c); }
inline uint64_t bits_of(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
