// run: another host program with the serial device of --port standing at
// /dev/ttyS0, run as the user who started vantrel.
#include "commands/command.h"
#include "device/port.h"

#include "util/options.h"

namespace {

std::vector<std::string> program;

void add_options(CLI::App &command)
{
    takes_text(command.add_option("command", program, "the program and its arguments, after --")->required(),
               "COMMAND", "run needs a program to run: vantrel run --port DEVICE -- COMMAND [ARG...]");
}

int run(const invocation &call) { return run_on_port(call.common.port, program); }

}  // namespace

extern const command_row run_command = {"run", "run a program with a serial device at /dev/ttyS0, as yourself",
                                        add_options, needs::device, run};
