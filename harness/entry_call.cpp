/*
 * Turns tagged arguments into the registers and stack words of a host_call, and reads the answer
 * back out of it. An argument travels as a kind letter and its raw bits, so placing it needs no
 * C++ type. On 32-bit x86 the row's convention decides the layout; on x86-64 it makes no
 * difference. A call starts from blank_host_call and then gets its arguments; the answer functions
 * mean something only once it has run.
 */
#include "entry_call.h"

#include <string.h>

entry_argument integer_argument(int32_t value)
{
    // Goes through uint32_t so that the upper half is zero, not sign-extended: -1 is kept as
    // 0xFFFFFFFF.
    return {'I', static_cast<uint32_t>(value)};
}

entry_argument address_argument(const void *address)
{
    return {'P', static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address))};
}

entry_argument double_argument(double value)
{
    entry_argument a{'D', 0};
    memcpy(&a.bits, &value, sizeof value);
    return a;
}

entry_argument single_argument(float value)
{
    // Copying keeps the bit pattern where a cast would convert the value: 1.0f becomes 0x3F800000,
    // with the upper half zero.
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return {'F', bits};
}

namespace {

bool is_floating_kind(char kind) { return kind == 'D' || kind == 'R' || kind == 'F'; }

}  // namespace

bool result_is_floating(result_type result)
{
    return result == result_type::DOUBLE || result == result_type::SINGLE;
}

#if defined(__i386__)

namespace {

constexpr uint32_t UNUSED_REGISTER = 0x0BAD0BADu;

void push_argument(host_call &call, const entry_argument &a)
{
    // Low word first: words are laid upward from the return address, so an eight-byte value lies
    // in little-endian order.
    host_call_push_word(call, static_cast<uint32_t>(a.bits));
    if (a.kind == 'D' || a.kind == 'R')
        host_call_push_word(call, static_cast<uint32_t>(a.bits >> 32));
}

// Native: integers and addresses in EAX, EDX, ECX in order; doubles on the
// stack, the last one nearest the return address.
void place_native(host_call &call, const entry_argument *args, int count)
{
    // Three slots, so a native row may carry at most three integers or addresses.
    uint32_t *registers[] = {&call.eax, &call.edx, &call.ecx};
    int next_register = 0;
    for (int k = 0; k < count; k++)
        if (!is_floating_kind(args[k].kind))
            *registers[next_register++] = static_cast<uint32_t>(args[k].bits);
    for (int k = count - 1; k >= 0; k--)
        if (is_floating_kind(args[k].kind))
            push_argument(call, args[k]);
}

// stdcall: everything on the stack, the first parameter nearest the return
// address.
void place_std(host_call &call, const entry_argument *args, int count)
{
    for (int k = 0; k < count; k++)
        push_argument(call, args[k]);
}

// Eight-byte kinds take stack space in both conventions, integers and addresses only under STD.
// The kinds "ID" give 4 + 8 = 12 bytes for STD and 8 for native.
int32_t stack_bytes(call_convention convention, char kind)
{
    if (kind == 'D' || kind == 'R')
        return 8;
    return convention == call_convention::STD ? 4 : 0;
}

}  // namespace

host_call blank_host_call(const void *entry)
{
    host_call call{};
    call.entry = entry;
    // A register that no argument fills keeps this marker through to the call.
    call.eax = call.edx = call.ecx = UNUSED_REGISTER;
    return call;
}

void place_entry_arguments(host_call &call, const export_row &row, const entry_argument *args,
                           int count)
{
    if (row.convention == call_convention::STD)
        place_std(call, args, count);
    else
        place_native(call, args, count);
}

void set_host_fp_state(host_call &call, const host_fp_state &fp)
{
    call.control_word = fp.control_word;
    call.pending_flags = fp.pending_flags;
}

int32_t entry_bytes_removed(const export_row &row)
{
    int32_t bytes = 0;
    for (const char *kind = row.kinds; *kind != '\0'; kind++)
        bytes += stack_bytes(row.convention, *kind);
    return bytes;
}

// A floating result comes back in ST0 on 32-bit x86, leaving one x87 register occupied.
int entry_x87_depth_after(const export_row &row) { return result_is_floating(row.result) ? 1 : 0; }

int32_t entry_int_answer(const host_call &call) { return static_cast<int32_t>(call.result_eax); }

#elif defined(__x86_64__)

// Integers and addresses in RDI, RSI in order; doubles and singles in XMM0,
// XMM1 in order. Both conventions are the same here.
host_call blank_host_call(const void *entry)
{
    host_call call{};
    call.entry = entry;
    call.rdi = call.rsi = call.xmm0 = call.xmm1 = HOSTCALL_JUNK;
    call.mxcsr = host_fp_state{}.mxcsr;
    return call;
}

void place_entry_arguments(host_call &call, const export_row &, const entry_argument *args,
                           int count)
{
    uint64_t *integers[] = {&call.rdi, &call.rsi};
    uint64_t *floats[] = {&call.xmm0, &call.xmm1};
    int next_integer = 0, next_float = 0;
    for (int k = 0; k < count; k++) {
        if (is_floating_kind(args[k].kind))
            *floats[next_float++] = args[k].bits;
        else
            *integers[next_integer++] = args[k].bits;
    }
}

void set_host_fp_state(host_call &call, const host_fp_state &fp)
{
    call.control_word = fp.control_word;
    call.pending_flags = fp.pending_flags;
    call.mxcsr = fp.mxcsr;
}

// The caller clears the stack in the x86-64 convention, whatever the row says.
int32_t entry_bytes_removed(const export_row &) { return 0; }

// Floating results come back in XMM0 here, so the x87 stack is left empty.
int entry_x87_depth_after(const export_row &) { return 0; }

int32_t entry_int_answer(const host_call &call) { return static_cast<int32_t>(call.result_rax); }

#endif

// Hands back the result word as a pointer without copying the text, so it is good only while the
// callee's storage is.
const char *entry_text_answer(const host_call &call)
{
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(host_call_result_word(call)));
}

const double *entry_cell_answer(const host_call &call)
{
    return reinterpret_cast<const double *>(static_cast<uintptr_t>(host_call_result_word(call)));
}

double entry_numeric_answer(const host_call &call, const export_row &row)
{
    switch (row.result) {
    case result_type::INT32: return entry_int_answer(call);
    case result_type::DOUBLE: return host_call_real(call);
    case result_type::SINGLE: return host_call_single(call);
    // Reads through the returned address, which must therefore still be valid.
    case result_type::CELL: return *entry_cell_answer(call);
    // Text has no number to give and ends at 0.0, the same as a true zero result.
    case result_type::TEXT: break;
    }
    return 0.0;
}
