/*
 * Locates and loads the driver library, then calls its entry points by filling in a host_call with
 * register and stack contents and handing it to host_call_run. A row of INTERFACE decides both
 * ends of a call: its argument layout says where channel and value go, its result kind where the
 * answer is read. load_driver comes first, since lookups go through its handle. A library that
 * won't load, or a required entry that is missing, ends the program, so callers get no error to
 * check.
 */
#include "driver.h"

#include "fake_meter.h"
#include "common/door.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

constexpr char LIBRARY_NAME[] = "libvantrel.so";
constexpr const char *LIBRARY_BESIDE_TOOLS[] = {"../", "../lib/i386-linux-gnu/"};

// Keeps the trailing slash, so a relative path can be appended directly. When the link cannot be
// read the result is empty, and the candidates become relative to the current directory.
std::string executable_folder()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so one byte is held back for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    return path;
}

// The order of the pushes is part of a layout: the two real pairs push the same doubles and differ
// only in which goes first.
void place_arguments(host_call &call, arguments args, int32_t channel, double value,
                     const double *value_cell)
{
    uint32_t ch = static_cast<uint32_t>(channel);
    switch (args) {
    case arguments::none: break;
    case arguments::ch_eax: call.eax = ch; break;
    // Going through int32_t drops the fraction and keeps the sign, so -1.0 becomes 0xFFFFFFFF;
    // converting a negative double straight to unsigned is undefined. The value must fit an
    // int32_t.
    case arguments::ch_eax_int_edx: call.eax = ch; call.edx = static_cast<uint32_t>(static_cast<int32_t>(value)); break;
    case arguments::ch_eax_real_stack: call.eax = ch; host_call_push_double(call, value); break;
    case arguments::ch_eax_cell_edx:
        call.eax = ch;
        call.edx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value_cell));
        break;
    case arguments::ch_stack: host_call_push_word(call, ch); break;
    case arguments::ch_int_stack: host_call_push_word(call, ch); host_call_push_word(call, static_cast<uint32_t>(static_cast<int32_t>(value))); break;
    case arguments::ch_real_stack: host_call_push_word(call, ch); host_call_push_double(call, value); break;
    case arguments::ch_single_stack: host_call_push_word(call, ch); host_call_push_single(call, static_cast<float>(value)); break;
    case arguments::real_ch_stack: host_call_push_double(call, channel); break;
    case arguments::native_real_pair: host_call_push_double(call, value); host_call_push_double(call, channel); break;
    case arguments::std_real_pair: host_call_push_double(call, channel); host_call_push_double(call, value); break;
    }
}

}  // namespace

std::string default_library_path()
{
    std::string folder = executable_folder();
    for (const char *relative : LIBRARY_BESIDE_TOOLS) {
        std::string candidate = folder + relative + LIBRARY_NAME;
        char resolved[PATH_MAX];
        // realpath also removes the "../", so the path shown in messages is absolute.
        if (access(candidate.c_str(), R_OK) == 0 && realpath(candidate.c_str(), resolved) != nullptr)
            return resolved;
    }
    return LIBRARY_NAME;
}

driver load_driver(const std::string &path)
{
    driver lib;
    lib.path = path;
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        fprintf(stderr, "vantrel: cannot load the library %s: %s\n", path.c_str(), dlerror());
        exit(EXIT_NO_LIBRARY);
    }
    return lib;
}

const void *find_entry_point(const driver &lib, const char *name)
{
    return dlsym(lib.handle, name);
}

const void *require_entry_point(const driver &lib, const char *name)
{
    const void *entry = find_entry_point(lib, name);
    if (entry == nullptr) {
        fprintf(stderr, "vantrel: %s has no entry point \"%s\"\n", lib.path.c_str(), name);
        exit(EXIT_NO_ENTRY_POINT);
    }
    return entry;
}

// Case matters: "PSAD" has a row, "psad" does not. An unknown name is a mistake in the host
// itself, hence abort instead of an exit code.
const entry_row &spec_of(const char *name)
{
    for (int i = 0; i < INTERFACE_SIZE; i++)
        if (strcmp(INTERFACE[i].name, name) == 0)
            return INTERFACE[i];
    fprintf(stderr, "vantrel: internal error, no entry point %s in the interface\n", name);
    abort();
}

host_call call_entry(const void *entry, const entry_row &row, int32_t channel, double value,
                     const double *value_cell, uint32_t misalign)
{
    host_call call{};
    call.entry = entry;
    // Filled before place_arguments, which overwrites only the registers its layout uses; with
    // ch_eax, edx and ecx keep this pattern.
    call.eax = call.edx = call.ecx = UNUSED_REGISTER;
    call.control_word = HOST_CONTROL_WORD;
    call.pending_flags = HOST_PENDING_FLAGS;
    call.misalign = misalign;
    place_arguments(call, row.args, channel, value, value_cell);
    host_call_run(&call);
    return call;
}

double numeric_answer(const host_call &call, const entry_row &row)
{
    switch (row.kind) {
    // The cast restores the sign: 0xFFFFFFFF in eax reads as -1.
    case result::integer: return static_cast<int32_t>(call.result_eax);
    case result::real:
    case result::single: return host_call_st0(call);
    case result::cell: return *reinterpret_cast<const double *>(static_cast<uintptr_t>(call.result_eax));
    case result::text: break;
    }
    return 0.0;
}

const char *text_answer(const host_call &call)
{
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(call.result_eax));
}

const char *reading_entry_name(reading_form form)
{
    switch (form) {
    case reading_form::native: return "ead";
    case reading_form::std: return "stdead";
    case reading_form::real: return "eadouble";
    case reading_form::pointer: return "peaD";
    }
    return "ead";
}

const char *reading_form_name(reading_form form)
{
    switch (form) {
    case reading_form::native: return "native";
    case reading_form::std: return "std";
    case reading_form::real: return "double";
    case reading_form::pointer: return "pointer";
    }
    return "native";
}

// None of the four forms takes a value, hence 0.0 and a null cell. The fake reply has to be
// scripted before the call that consumes it.
double read_channel(const driver &lib, reading_form form, int32_t channel)
{
    const char *name = reading_entry_name(form);
    const void *entry = require_entry_point(lib, name);
    const entry_row &row = spec_of(name);
    script_fake_reply(channel);
    return numeric_answer(call_entry(entry, row, channel, 0.0, nullptr), row);
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up becomes exactly two: 0xB0, the
// degree sign, gives 0xC2 0xB0. The bytes are read as unsigned because a negative char would pass
// the ASCII test.
std::string latin1_to_utf8(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

void require_line(bool real_port)
{
    if (!real_port)
        require_door();
}
