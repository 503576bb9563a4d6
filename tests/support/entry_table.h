// All 58 entry points as a table written from the calling tables: where each
// takes its arguments, what it removes, what it answers, and whether it reads
// the line. Tests run the same calls under many host conditions.
#pragma once

#include "support/calls.h"

#include <stdint.h>

// Where the host puts the arguments, written from the calling tables.
enum class placement {
    none,                      // nothing is read
    channel_eax,               // channel in EAX
    channel_eax_value_edx,     // channel in EAX, int32 value in EDX
    channel_eax_double_stack,  // channel in EAX, double value at offset 4
    channel_eax_address_edx,   // channel in EAX, address of a double in EDX
    std_channel,               // channel at offset 4
    std_channel_value,         // channel at 4, int32 value at 8
    std_channel_double,        // channel at 4, double value at 8 to 15
    std_channel_single,        // channel at 4, single value at 8
    double_channel,            // double channel at 4 to 11
    double_value_channel,      // native: double value at 4 to 11, double channel at 12 to 19
    std_double_channel_value,  // stdcall: double channel at 4 to 11, double value at 12 to 19
};

enum class answer_kind { int32, text, real, single, cell };

struct entry_row {
    const char *name;
    placement arguments;
    int32_t removed;
    answer_kind kind;
    double number;       // int32, real, single and cell answers
    const char *text;    // text answers
    bool reads;          // runs one transaction on the line
    const char *native;  // the native entry point the form reaches
};

extern const entry_row ENTRY_ROWS[58];

// Every row asks channel 0 (or the double 0.0, or 1.5 as a value); the fake
// meter answers ENTRY_REPLY, which reads as ENTRY_READING.
constexpr int32_t ENTRY_CHANNEL = 0;
extern const char ENTRY_REPLY[];
constexpr double ENTRY_READING = 7.012;
constexpr int32_t ENTRY_INT_VALUE = 5;
constexpr double ENTRY_DOUBLE_VALUE = 1.5;
constexpr float ENTRY_SINGLE_VALUE = 1.5f;

// What the host leaves around the arguments.
struct host_setting {
    uint32_t eax = JUNK_EAX, edx = JUNK_EDX, ecx = JUNK_ECX;  // before the arguments are placed
    bool extra_word = false;  // a word above the arguments, which is not theirs
    uint16_t control_word = DEFAULT_CONTROL_WORD;
    uint16_t pending_flags = 0;
    uint32_t misalign = 0;
};

// Puts the row's arguments where its convention wants them.
void place_arguments(call_builder &call, placement arguments);

// Resets the fake line, scripts ENTRY_REPLY, and calls the row's entry point
// as the host setting says.
host_call call_entry_row(const entry_row &row, const host_setting &host);

// Checks what the call left behind: bytes removed, callee-saved registers,
// x87 depth, the host's control word and exception flags, the answer, and
// that only the reading rows used the line, each once and closing it.
void expect_entry_row(const entry_row &row, const host_setting &host, const host_call &c);
