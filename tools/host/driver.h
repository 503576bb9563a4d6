// The driver library as the host program uses it: loaded with dlopen, entry
// points found by name and called through host_call_run, each in its own
// convention.
#pragma once

#include "common/hostcall.h"
#include "exit_codes.h"
#include "interface.h"

#include <string>

struct driver {
    void *handle = nullptr;
    std::string path;
};

// The library next to the host: build/libvantrel.so beside build/tools/, or
// lib/i386-linux-gnu/libvantrel.so beside an installed bin/; otherwise the
// name alone, for the dynamic loader's search path.
std::string default_library_path();

// Loads the library or stops the program with EXIT_NO_LIBRARY.
driver load_driver(const std::string &path);

// The entry point's address, or null when the library lacks it.
const void *find_entry_point(const driver &lib, const char *name);
// The same, stopping the program with EXIT_NO_ENTRY_POINT when it is missing.
const void *require_entry_point(const driver &lib, const char *name);

const entry_row &spec_of(const char *name);

// Register contents that carry no argument.
constexpr uint32_t UNUSED_REGISTER = 0x0BADF00Du;
// The control word the host calls under: 53-bit precision, as many hosts
// set it; the library must give it back unchanged.
constexpr uint16_t HOST_CONTROL_WORD = 0x027f;

// x87 exception flags the host has pending at the call (precision, set by
// almost any arithmetic); the library must give them back as they were.
constexpr uint16_t HOST_PENDING_FLAGS = 0x20;

// Calls an entry point laid out as the row says, with the channel (as an
// integer or a double, as the layout wants), a value, and for PSAD the
// address of the value; the stack pointer at the call is misaligned from
// 16 bytes by misalign (0, 4, 8 or 12).
host_call call_entry(const void *entry, const entry_row &row, int32_t channel, double value,
                     const double *value_cell, uint32_t misalign = 0);

// The numeric answer of a call: integer, double or single as the row's
// result kind says; for a cell, the double it points to.
double numeric_answer(const host_call &call, const entry_row &row);
const char *text_answer(const host_call &call);

// The reading of one channel through one of the forms the host offers.
enum class reading_form { native, std, real, pointer };
const char *reading_entry_name(reading_form form);
const char *reading_form_name(reading_form form);
double read_channel(const driver &lib, reading_form form, int32_t channel);

// A driver text (ISO-8859-1) for a UTF-8 terminal.
std::string latin1_to_utf8(const char *text);

// Stops the program unless a door to a meter line is in place, or the user
// asked for the real port.
void require_line(bool real_port);
