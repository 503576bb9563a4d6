// Calling entry points of the built library as a host does: loaded with
// dlopen, found by name, called through the host_call trampoline.
#pragma once

#include "common/hostcall.h"

#include <stdint.h>
#include <string.h>

// The library under test, loaded once for the whole test program.
void *library();
// Address of an exported name, or null.
const void *find_entry(const char *name);

// Register contents that carry no argument: a callee that reads them shows.
constexpr uint32_t JUNK_EAX = 0xEA0BAD00u;
constexpr uint32_t JUNK_EDX = 0xED0BAD00u;
constexpr uint32_t JUNK_ECX = 0xEC0BAD00u;

// The x87 control word a C program starts with on Linux.
constexpr uint16_t DEFAULT_CONTROL_WORD = 0x037f;

class call_builder {
public:
    explicit call_builder(const char *name);
    call_builder &eax(uint32_t value) { call_.eax = value; return *this; }
    call_builder &edx(uint32_t value) { call_.edx = value; return *this; }
    call_builder &ecx(uint32_t value) { call_.ecx = value; return *this; }
    // Stack arguments in order of offset: the first lands at offset 4.
    call_builder &word(uint32_t value);
    call_builder &real(double value);
    call_builder &single(float value);
    call_builder &control_word(uint16_t cw) { call_.control_word = cw; return *this; }
    call_builder &pending_flags(uint16_t flags) { call_.pending_flags = flags; return *this; }
    call_builder &misalign(uint32_t bytes) { call_.misalign = bytes; return *this; }
    host_call run();

private:
    host_call call_;
};

inline int32_t result_int(const host_call &c) { return static_cast<int32_t>(c.result_eax); }
inline const char *result_text(const host_call &c)
{
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(c.result_eax));
}
inline const double *result_cell(const host_call &c)
{
    return reinterpret_cast<const double *>(static_cast<uintptr_t>(c.result_eax));
}
inline uint64_t bits_of(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
