// A command of the host program: one file under commands/ defines its row,
// and the one table (commands/table.cpp) lists it. main parses the common
// options once, gives the command what its row says it needs, and runs it.
//
// Adding a command: a file commands/NAME.cpp that defines
//     extern const command_row NAME_command = {"NAME", "one-line summary",
//                                              add_options, needs::..., run};
// with its options kept in that file, one line in the table, and its
// section in doc/vantrel.1.
#pragma once

#include "driver.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// The options every command that reads a meter takes, before or after its
// name: vantrel --port P read and vantrel read --port P are the same.
struct common_options {
    std::string port;          // --port DEVICE: a serial device stood over /dev/ttyS0
    bool real_port = false;    // --real-port: /dev/ttyS0 as it is
    std::string library;       // --library PATH
    bool quiet = false;        // --quiet: no progress or notes, only results and failures
    double lock_timeout_s = 10.0;  // --lock-timeout: how long a reading waits for another program's
};

// What main provides before the command runs.
enum class needs {
    nothing,    // no library, no line (analyze, help)
    library,    // the library loaded, no reading (info)
    meter,      // a door to a meter line (or --port, --real-port), then the library
    device,     // --port DEVICE itself, without the library (probe, run)
    arguments,  // its arguments untouched, none parsed (simulate)
};

// Whether the command reads a meter, and so takes --port and --real-port.
inline bool reads_meter(needs what) { return what == needs::meter || what == needs::device; }

struct invocation {
    const common_options &common;
    const driver *lib;                      // for needs::library and needs::meter
    const std::vector<std::string> &arguments;  // for needs::arguments
    CLI::App &program;                      // the whole command line, for help
};

struct command_row {
    const char *name;
    const char *summary;                    // one line, for vantrel --help
    void (*add_options)(CLI::App &command); // its own options, bound to its file's state
    needs uses;
    int (*run)(const invocation &call);
    // For a command whose options decide whether it reads a meter (serve
    // --class reads none): false after the parse makes it need nothing.
    bool (*reads_meter_now)() = nullptr;
};

// What the command needs, its options taken into account.
inline needs needs_now(const command_row &row)
{
    return row.reads_meter_now != nullptr && !row.reads_meter_now() ? needs::nothing : row.uses;
}

// Every command, in the order --help lists them: for (const command_row *row : COMMANDS).
struct command_table {
    const command_row *const *rows;
    size_t count;
    const command_row *const *begin() const { return rows; }
    const command_row *const *end() const { return rows + count; }
};
extern const command_table COMMANDS;

const command_row *find_command(const std::string &name);

// A table that could not reach its reader (a full disk, a closed pipe) is a
// failure, not a result: the command's code, or EXIT_OUTPUT after done.
int finish_output(int code);
