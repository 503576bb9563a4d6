// The one table of the host program's commands. A new command is one file
// under commands/ and one line here (and in the declarations above it).
#include "commands/command.h"

#include "util/exit_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern const command_row info_command, read_command, log_command, check_command, probe_command,
    run_command, simulate_command, titrate_command, analyze_command, electrode_command, history_command,
    export_command, import_command, report_command, serve_command, publish_command, help_command;

const command_row *const ROWS[] = {
    &info_command,
    &read_command,
    &log_command,
    &check_command,
    &probe_command,
    &run_command,
    &simulate_command,
    &titrate_command,
    &analyze_command,
    &electrode_command,
    &history_command,
    &export_command,
    &import_command,
    &report_command,
    &serve_command,
    &publish_command,
    &help_command,
};
const command_table COMMANDS = {ROWS, sizeof ROWS / sizeof ROWS[0]};

const command_row *find_command(const std::string &name)
{
    for (const command_row *row : COMMANDS)
        if (name == row->name)
            return row;
    return nullptr;
}

int finish_output(int code)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vantrel: cannot write the output: %s\n", strerror(errno));
        return code != EXIT_DONE ? code : EXIT_OUTPUT;
    }
    return code;
}
