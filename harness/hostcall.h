// Calls an entry point exactly as a host of this processor does, and reports
// what the call did to the machine: result, stack balance, callee-saved
// registers, floating-point state afterwards. Usable on any library of
// this interface. One layout per processor; the accessors at the end read
// either. Where each row's arguments go is entry_call.h's business.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__)

extern "C" {

struct host_call {
    // What the host hands over.
    const void *entry;      // address of the entry point
    uint32_t eax, edx, ecx; // register contents at the call, arguments or not
    uint32_t stack_words;   // stack words pushed, at most 8
    uint32_t stack[8];      // stack[0] ends up at offset 4, nearest the return address
    uint32_t misalign;      // 0, 4, 8 or 12: ESP at entry is 16k - 4 - 4*words - misalign
    uint16_t control_word;  // x87 control word the host runs under
    uint16_t pending_flags; // x87 exception flags (bits 0-5) set before the call
    // What came back.
    uint32_t result_eax;
    int32_t bytes_removed;  // ESP after the return minus ESP before the call instruction
    uint32_t ebx, esi, edi, ebp;
    uint8_t env_after[28];  // x87 environment after the return
    uint8_t st0[10];        // ST(0) after the return, 80-bit (meaningful when depth >= 1)
    uint8_t reserved[2];
    uint32_t entry_esp;     // ESP as the entry point saw it
    // What the host hands over, beyond the conventions: values it leaves on
    // the x87 stack (1.0 each, under its own control word), at most 8.
    uint32_t x87_values;
};

// Values the callee-saved registers hold across the call; EBP holds the
// address of the host_call itself.
constexpr uint32_t HOSTCALL_EBX = 0xB1B2B3B4u;
constexpr uint32_t HOSTCALL_ESI = 0x5151A5A5u;
constexpr uint32_t HOSTCALL_EDI = 0xD1D2D3D4u;

// Runs the call described by *call and fills in its results.
void host_call_run(host_call *call);

}

static_assert(offsetof(host_call, eax) == 4, "layout shared with the assembly");
static_assert(offsetof(host_call, stack_words) == 16, "layout shared with the assembly");
static_assert(offsetof(host_call, stack) == 20, "layout shared with the assembly");
static_assert(offsetof(host_call, misalign) == 52, "layout shared with the assembly");
static_assert(offsetof(host_call, control_word) == 56, "layout shared with the assembly");
static_assert(offsetof(host_call, result_eax) == 60, "layout shared with the assembly");
static_assert(offsetof(host_call, ebx) == 68, "layout shared with the assembly");
static_assert(offsetof(host_call, env_after) == 84, "layout shared with the assembly");
static_assert(offsetof(host_call, st0) == 112, "layout shared with the assembly");
static_assert(offsetof(host_call, entry_esp) == 124, "layout shared with the assembly");
static_assert(offsetof(host_call, x87_values) == 128, "layout shared with the assembly");

// Stack arguments in order of offset: the first pushed lands at offset 4, a
// double takes two words, its low word first.
inline void host_call_push_word(host_call &c, uint32_t word)
{
    if (c.stack_words < 8)
        c.stack[c.stack_words++] = word;
}
inline void host_call_push_double(host_call &c, double value)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    host_call_push_word(c, static_cast<uint32_t>(bits));
    host_call_push_word(c, static_cast<uint32_t>(bits >> 32));
}
inline void host_call_push_single(host_call &c, float value)
{
    uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    host_call_push_word(c, bits);
}

inline bool host_call_kept_registers(const host_call &c)
{
    return c.ebx == HOSTCALL_EBX && c.esi == HOSTCALL_ESI && c.edi == HOSTCALL_EDI &&
           c.ebp == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&c));
}
inline uint64_t host_call_result_word(const host_call &c) { return c.result_eax; }

// A floating result: ST(0) (exact when the entry point returned a double or
// a single).
inline double host_call_real(const host_call &c)
{
    long double value;
    __builtin_memcpy(&value, c.st0, 10);
    return static_cast<double>(value);
}
inline float host_call_single(const host_call &c) { return static_cast<float>(host_call_real(c)); }

#elif defined(__x86_64__)

extern "C" {

struct host_call {
    // What the host hands over.
    const void *entry;       // address of the entry point
    uint64_t rdi, rsi;       // integer and pointer argument registers
    uint64_t xmm0, xmm1;     // low 64 bits of the floating argument registers
    uint32_t mxcsr;          // the SSE control and status register the host runs under
    uint16_t control_word;   // x87 control word the host runs under
    uint16_t pending_flags;  // x87 exception flags (bits 0-5) set before the call
    // What came back.
    uint64_t result_rax;
    uint64_t result_xmm0;    // low 64 bits
    int64_t bytes_removed;   // RSP after the return minus RSP before the call instruction
    uint64_t rbx, rbp, r12, r13, r14, r15;
    uint32_t mxcsr_after;
    uint32_t reserved0;
    uint8_t env_after[28];   // x87 environment after the return
    uint8_t st0[10];         // ST(0) after the return (meaningful when depth >= 1)
    uint8_t reserved[2];
};

// Values the callee-saved registers hold across the call; RBP holds the
// address of the host_call itself.
constexpr uint64_t HOSTCALL_RBX = 0xB1B2B3B4B5B6B7B8ull;
constexpr uint64_t HOSTCALL_R12 = 0x1212121212121212ull;
constexpr uint64_t HOSTCALL_R13 = 0x1313131313131313ull;
constexpr uint64_t HOSTCALL_R14 = 0x1414141414141414ull;
constexpr uint64_t HOSTCALL_R15 = 0x1515151515151515ull;
// What the argument registers the call does not use hold: a callee that
// reads them shows.
constexpr uint64_t HOSTCALL_JUNK = 0x0BAD0BAD0BAD0BADull;

void host_call_run(host_call *call);

}

static_assert(offsetof(host_call, rdi) == 8, "layout shared with the assembly");
static_assert(offsetof(host_call, xmm0) == 24, "layout shared with the assembly");
static_assert(offsetof(host_call, mxcsr) == 40, "layout shared with the assembly");
static_assert(offsetof(host_call, control_word) == 44, "layout shared with the assembly");
static_assert(offsetof(host_call, result_rax) == 48, "layout shared with the assembly");
static_assert(offsetof(host_call, bytes_removed) == 64, "layout shared with the assembly");
static_assert(offsetof(host_call, rbx) == 72, "layout shared with the assembly");
static_assert(offsetof(host_call, mxcsr_after) == 120, "layout shared with the assembly");
static_assert(offsetof(host_call, env_after) == 128, "layout shared with the assembly");
static_assert(offsetof(host_call, st0) == 156, "layout shared with the assembly");

inline bool host_call_kept_registers(const host_call &c)
{
    return c.rbx == HOSTCALL_RBX && c.r12 == HOSTCALL_R12 && c.r13 == HOSTCALL_R13 &&
           c.r14 == HOSTCALL_R14 && c.r15 == HOSTCALL_R15 &&
           c.rbp == reinterpret_cast<uintptr_t>(&c);
}

inline uint64_t host_call_result_word(const host_call &c) { return c.result_rax; }

// A floating result: in XMM0, exactly as the callee left it.
inline double host_call_real(const host_call &c)
{
    double value;
    __builtin_memcpy(&value, &c.result_xmm0, sizeof value);
    return value;
}
inline float host_call_single(const host_call &c)
{
    float value;
    __builtin_memcpy(&value, &c.result_xmm0, sizeof value);
    return value;
}

#else
#error "host calls are written for i386 and x86-64"
#endif

// Readings of the x87 state after a call, on either processor.
inline uint16_t host_call_control_word_after(const host_call &c)
{
    return static_cast<uint16_t>(c.env_after[0] | (c.env_after[1] << 8));
}
inline uint16_t host_call_status_word_after(const host_call &c)
{
    return static_cast<uint16_t>(c.env_after[4] | (c.env_after[5] << 8));
}
// Number of x87 registers in use after the call.
inline int host_call_x87_depth(const host_call &c)
{
    unsigned tags = c.env_after[8] | (c.env_after[9] << 8);
    int depth = 0;
    for (int r = 0; r < 8; r++)
        if (((tags >> (2 * r)) & 3u) != 3u)
            depth++;
    return depth;
}
