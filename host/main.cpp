// vantrel: a host program for the pH meter driver. It loads the library with
// dlopen as any host does, finds the entry points by name and calls each in
// its own convention.
//
// Its commands are the rows of one table (commands/table.cpp), one file a
// command under commands/. main parses the options common to every command
// that reads a meter once, wherever they stand, opens the door to the
// meter's line and loads the library when the command's row needs them,
// and runs the command. Exit codes: the table in util/exit_codes.h.
#include "cli.h"
#include "commands/command.h"
#include "device/port.h"

#include "doors/door.h"
#include "util/exit_codes.h"
#include "util/meter_lock.h"

#include <cstdio>
#include <map>

namespace {

// --port and --real-port are accepted anywhere, and refused here for a
// command that reads no meter, so that they are never ignored in silence.
int refused_common_options(const command_row &row, const common_options &common)
{
    if (reads_meter(needs_now(row)) || (common.port.empty() && !common.real_port))
        return -1;
    fprintf(stderr, "vantrel: %s reads no meter, so it takes neither --port nor --real-port\n", row.name);
    return EXIT_USAGE;
}

int open_line(const command_row &row, const common_options &common)
{
    needs uses = needs_now(row);
    if (uses == needs::device && common.port.empty()) {
        fprintf(stderr, "vantrel: %s needs --port DEVICE, the serial device the meter is on "
                        "(such as /dev/ttyUSB0)\n", row.name);
        return EXIT_USAGE;
    }
    if (uses != needs::meter)
        return -1;
    if (!common.port.empty())
        require_port_door(common.port);
    else
        require_line(common.real_port);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Host program for the pH meter driver library"};
    app.formatter(plain_formatter());
    app.require_subcommand(1);
    common_options common;
    common.library = default_library_path();
    add_common_options(app, common);

    std::map<const command_row *, CLI::App *> parsers;
    for (const command_row *row : COMMANDS) {
        CLI::App *command = app.add_subcommand(row->name, row->summary);
        // The common options after the command's name, too.
        command->fallthrough();
        row->add_options(*command);
        if (reads_meter(row->uses))
            command->footer(command->get_footer() + (command->get_footer().empty() ? "" : "\n") +
                            "Common options, before or after the command's name: --port DEVICE, --real-port, "
                            "--library FILE, --quiet (vantrel --help).");
        parsers[row] = command;
    }
    app.footer(exit_codes_help());

    // A command that passes its arguments on takes them untouched, unless
    // all it is asked is its help; common options before it are skipped.
    std::vector<std::string> arguments;
    int word = first_command_word(argc, argv);
    if (word > 0) {
        const command_row *row = find_command(argv[word]);
        bool help_only =
            argc == word + 2 && (std::string(argv[word + 1]) == "--help" || std::string(argv[word + 1]) == "-h");
        if (row != nullptr && row->uses == needs::arguments && !help_only) {
            for (int k = 1; k < word; k++)
                if (std::string(argv[k]) == "--port" || std::string(argv[k]) == "--real-port") {
                    common.real_port = true;
                    return refused_common_options(*row, common);
                }
            arguments.assign(argv + word + 1, argv + argc);
            return row->run({common, nullptr, arguments, app});
        }
    }
    int parsed = parse_command_line(app, argc, argv);
    if (parsed >= 0)
        return parsed;

    const command_row *chosen = nullptr;
    for (const auto &[row, command] : parsers)
        if (command->parsed())
            chosen = row;
    if (chosen->uses == needs::arguments)
        arguments = parsers[chosen]->remaining();
    int refused = refused_common_options(*chosen, common);
    if (refused < 0)
        refused = open_line(*chosen, common);
    if (refused >= 0)
        return refused;
    // A reading through a door or on the real port holds the device's lock;
    // the fake line reaches no device.
    if (chosen->uses == needs::meter && !fake_line_in_place())
        lock_line_readings(line_device(), common.lock_timeout_s, common.quiet);
    driver lib;
    if (needs_now(*chosen) == needs::library || needs_now(*chosen) == needs::meter)
        lib = load_driver(common.library);
    return finish_output(chosen->run({common, &lib, arguments, app}));
}
