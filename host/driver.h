// The driver library as the host program uses it: loaded with dlopen, entry
// points found by name and called through host_call_run, each in its own
// convention.
#pragma once

#include "harness/entry_call.h"
#include "util/meter_lock.h"
#include "harness/hostcall.h"
#include "util/exit_codes.h"
#include "interface.h"

#include <string>

struct driver {
    void *handle = nullptr;
    std::string path;
};

// The library next to the host: build/libvantrel.so beside build/bin/, or
// lib/<multiarch>/libvantrel.so beside an installed bin/; otherwise the
// name alone, for the dynamic loader's search path.
std::string default_library_path();

// Loads the library or stops the program with EXIT_NO_LIBRARY.
driver load_driver(const std::string &path);

// The entry point's address, or null when the library lacks it.
const void *find_entry_point(const driver &lib, const char *name);
// The same, stopping the program with EXIT_NO_ENTRY_POINT when it is missing.
const void *require_entry_point(const driver &lib, const char *name);

const export_row &export_row_of(const char *name);

// The floating-point state the host calls under, which the library must
// give back unchanged: 53-bit x87 precision, as many hosts set it; the x87
// precision flag pending, as almost any arithmetic leaves it; and on x86-64
// an MXCSR rounding toward zero with no flag set, so that a flag the
// library leaves behind shows.
constexpr uint16_t HOST_CONTROL_WORD = 0x027f;
constexpr uint16_t HOST_PENDING_FLAGS = 0x20;
constexpr uint32_t HOST_MXCSR = 0x7f80;
constexpr host_fp_state HOST_FP_STATE = {HOST_CONTROL_WORD, HOST_PENDING_FLAGS, HOST_MXCSR};

// Calls an entry point as its export row says, with the channel (as an
// integer or a double, as the row wants), a value, and for PSAD the address
// of the value; on i386 the stack pointer at the call is misaligned from 16
// bytes by misalign (0, 4, 8 or 12).
host_call call_entry(const void *entry, const export_row &row, int32_t channel, double value,
                     const double *value_cell, uint32_t misalign = 0);

// The numeric answer of a call: integer, double or single as the row's
// result kind says; for a cell, the double it points to.
double numeric_answer(const host_call &call, const export_row &row);
const char *text_answer(const host_call &call);

// The reading of one channel through one of the forms the host offers.
enum class reading_form { native, std, real, pointer };
const char *reading_entry_name(reading_form form);
const char *reading_form_name(reading_form form);
// One reading in the line's turn; false when the turn did not come (the
// line held by another program past the lock's timeout, or no lock to be
// had), with the sentence in *why and the exit code in *code: the run that
// asked ends as on any other failure.
bool read_channel_in_turn(const driver &lib, reading_form form, int32_t channel, double *value, std::string *why,
                          int *code);
// The same for a command of single readings, which has nothing to finish
// (electrode, check): without its turn, stop_without_turn.
double read_channel(const driver &lib, reading_form form, int32_t channel);
// Says WHY the line's turn did not come and stops with CODE.
[[noreturn]] void stop_without_turn(const std::string &why, int code);

// A driver text (ISO-8859-1) for a UTF-8 terminal.
std::string latin1_to_utf8(const char *text);

// Stops the program unless a door to a meter line is in place, or the user
// asked for the real port.
void require_line(bool real_port);

// From here on every reading holds the lock on the device's line
// (util/meter_lock.h), waiting up to timeout_s for another program's
// reading, saying so once unless quiet; past it the reading is refused
// with a sentence naming the holder.
void lock_line_readings(const std::string &device, double timeout_s, bool quiet);

// The lock on the line for one transaction, while it lives (nothing when
// readings are not locked); one made while another lives is part of it, so
// that a command can hold the line across all its readings.
class line_turn {
public:
    line_turn() = default;
    ~line_turn();
    // Waits for the line; false, with the sentence in *why and the exit
    // code in *code (lock_exit_code), when its turn did not come.
    bool take(std::string *why, int *code);
    line_turn(const line_turn &) = delete;
    line_turn &operator=(const line_turn &) = delete;

private:
    meter_lock lock_;
    bool counted_ = false;  // taken, and counted among the turns alive
};
