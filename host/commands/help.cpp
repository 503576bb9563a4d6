// help [COMMAND]: the program's help, or one command's.
#include "commands/command.h"

#include "util/exit_codes.h"
#include "util/options.h"

#include <cstdio>

namespace {

// Prints help that the parser generates from the registered options: the whole program's without a
// topic, otherwise the one subcommand's. Names are checked against the command table, which also
// supplies the list shown for an unknown one.
std::string topic;

void add_options(CLI::App &command)
{
    takes_text(command.add_option("command", topic, "the command to show the help of"), "COMMAND",
               "help takes the name of a command");
}

std::string command_names()
{
    std::string names;
    for (const command_row *row : COMMANDS)
        names += (names.empty() ? "" : ", ") + std::string(row->name);
    return names;
}

int run(const invocation &call)
{
    if (topic.empty()) {
        fputs(call.program.help().c_str(), stdout);
        return EXIT_DONE;
    }
    // This check must come before get_subcommand, which throws for a name the parser does not
    // know.
    if (find_command(topic) == nullptr) {
        fprintf(stderr, "vantrel: unknown command '%s'; the commands are: %s\n", topic.c_str(),
                command_names().c_str());
        return EXIT_USAGE;
    }
    fputs(call.program.get_subcommand(topic)->help().c_str(), stdout);
    return EXIT_DONE;
}

}  // namespace

extern const command_row help_command = {"help", "the help of the program, or of one command", add_options,
                                         needs::nothing, run};
