// All 58 entry points with one call each and the answer a host must get,
// for tests that run the same calls under hostile conditions (stack
// alignment, x87 control words, a host exporting the same names).
#pragma once

#include "support/calls.h"

#include <stdint.h>
#include <string>
#include <vector>

enum class answer_kind { INT, TEXT, DOUBLE, SINGLE, CELL };

struct entry_case {
    const char *name;
    void (*arguments)(call_builder &);
    answer_kind kind;
    int32_t bytes_removed;
    bool reads;            // reaches ead, so the fake line must hold a reply
    int32_t int_answer;    // INT
    std::string text;      // TEXT, bytes without the NUL
    double real_answer;    // DOUBLE, SINGLE (as the single nearest), CELL
};

// Every reading in the table asks channel 0 (or the double 0.0); this is
// what the fake meter answers, and the reading it gives.
extern const char READING_REPLY[];
constexpr double READING_VALUE = 7.012;

const std::vector<entry_case> &all_entries();

// Host-side conditions of one call.
struct host_state {
    uint16_t control_word = DEFAULT_CONTROL_WORD;
    uint16_t pending_flags = 0;
    uint32_t misalign = 0;
};

// Resets the fake line, scripts the reply when the case reads, and calls.
host_call call_entry(const entry_case &e, const host_state &state);

// Checks answer, bytes removed, registers, x87 stack depth, and that the
// host's control word and exception flags came back as they were.
void expect_entry_answer(const entry_case &e, const host_state &state, const host_call &c);
