// Every exit code of the host program, in one table: --help prints it and
// the manual page (doc/vantrel.1) lists the same codes under EXIT STATUS
// (the test exit_codes_documented compares the two). Codes from 10 on are
// left to commands that need more than these.
#pragma once

#include "common/door.h"

constexpr int EXIT_DONE = 0;
constexpr int EXIT_MISMATCH = 1;        // check found a fault
constexpr int EXIT_NO_DOOR = NO_DOOR_EXIT;
constexpr int EXIT_NO_LIBRARY = 3;
constexpr int EXIT_NO_ENTRY_POINT = 4;
constexpr int EXIT_USAGE = 5;           // unknown command, option or value
constexpr int EXIT_OUTPUT = 6;          // a CSV or plot could not be written
constexpr int EXIT_NO_VALUE = 7;        // a series without a single value
constexpr int EXIT_INTERRUPTED = 8;     // a series of -n N cut short

struct exit_code_row {
    int code;
    const char *meaning;
};

inline constexpr exit_code_row EXIT_CODES[] = {
    {EXIT_DONE, "done"},
    {EXIT_MISMATCH, "check found a fault"},
    {EXIT_NO_DOOR, "no door to a meter line (no pseudo-terminal over /dev/ttyS0, no fake line)"},
    {EXIT_NO_LIBRARY, "the library could not be loaded"},
    {EXIT_NO_ENTRY_POINT, "the library lacks an entry point"},
    {EXIT_USAGE, "unknown command, option or value"},
    {EXIT_OUTPUT, "a CSV file or plot could not be written, or gnuplot failed"},
    {EXIT_NO_VALUE, "log: not a single reading gave a value"},
    {EXIT_INTERRUPTED, "log: interrupted before -n samples were taken (the CSV holds those taken)"},
};
