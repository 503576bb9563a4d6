// vantrel: a host program for the pH meter driver. It loads the library with
// dlopen as any host does, finds the entry points by name and calls each in
// its own convention.
//
//   vantrel info                     identity and channel names
//   vantrel read [-c N] [-f FORM]    one reading per channel and form
//   vantrel log [-n N] [-i S] ...    a series to CSV, with a plot
//   vantrel check                    conformance of all 58 entry points
//   vantrel titrate [--rate R] ...   a titration to its equivalence points
//   vantrel analyze CSV              the same summary from a recorded titration
//   vantrel electrode [--buffers]    electrode slope and offset from buffers
//
// Exit codes: the table in exit_codes.h.
#include "classroom.h"
#include "cli.h"
#include "commands.h"
#include "port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

const std::map<std::string, reading_form> FORM_NAMES = {
    {"native", reading_form::native},
    {"std", reading_form::std},
    {"double", reading_form::real},
    {"pointer", reading_form::pointer},
};

std::vector<reading_form> forms_from(const std::string &choice)
{
    if (choice == "all")
        return {reading_form::native, reading_form::std, reading_form::real, reading_form::pointer};
    return {FORM_NAMES.at(choice)};
}

std::vector<int32_t> channels_from(const std::string &choice)
{
    if (choice == "all")
        return {0, 1, 2};
    return {static_cast<int32_t>(std::stol(choice))};
}

// A table that could not reach its reader (a full disk, a closed pipe) is
// a failure, not a result.
int finish(int code)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vantrel: cannot write the output: %s\n", strerror(errno));
        return code != EXIT_DONE ? code : EXIT_OUTPUT;
    }
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Host program for the pH meter driver library"};
    app.require_subcommand(1);
    std::string library = default_library_path();
    bool real_port = false;
    app.add_option("-l,--library", library, "the driver library to load")->capture_default_str();
    app.add_flag("--real-port", real_port,
                 "read from whatever /dev/ttyS0 is, without a pseudo-terminal or fake line in place");

    CLI::App *info = app.add_subcommand("info", "driver identity and channel names");

    CLI::App *read = app.add_subcommand("read", "read channels in one or every calling form");
    std::string channel_choice = "all";
    std::string form_choice = "native";
    read->add_option("-c,--channel", channel_choice, "0 pH, 1 mV, 2 temperature, or all")
        ->check(one_of({"0", "1", "2", "all"}, "--channel must be 0, 1, 2 or all"))
        ->capture_default_str();
    read->add_option("-f,--form", form_choice, "native, std, double, pointer, or all side by side")
        ->check(one_of({"native", "std", "double", "pointer", "all"},
                       "--form must be native, std, double, pointer or all"))
        ->capture_default_str();

    CLI::App *log = app.add_subcommand("log", "a series of readings of every channel to CSV");
    log_options log_opts;
    log->add_option("-n,--count", log_opts.count, "number of samples, 0 until interrupted")
        ->check(whole_number_at_least_zero(
            "--count must be a whole number of samples, at least 0 (0: until interrupted)"))
        ->capture_default_str();
    log->add_option("-i,--interval", log_opts.interval_s, "seconds from the start of one sample to the next")
        ->check(seconds_at_least_zero("--interval must be a number of seconds, at least 0"))
        ->capture_default_str();
    log->add_option("-o,--csv", log_opts.csv_path, "CSV file to write")->capture_default_str();
    log->add_option("--plot", log_opts.plot_path, "PNG file to plot the series into (gnuplot)");
    log->add_flag("--plot-terminal", log_opts.plot_terminal, "plot the series on the terminal (gnuplot)");
    log->add_option("--title", log_opts.title, "title of the plot (default: the date and the driver's title)");
    log->footer(LOG_HELP);

    CLI::App *check = app.add_subcommand("check", "call every entry point in its convention and report mismatches");
    bool verbose = false;
    check->add_flag("-v,--verbose", verbose, "show every entry point, not only faults");

    // A serial device of the user's choice (port.h; exit codes 10 to 16):
    // --port for read, log and check, run, simulate, probe.
    std::string port;
    app.add_option("--port", port,
                   "serial device (symlinks resolved) to stand over /dev/ttyS0 for read, log and check; "
                   "/dev/ttyS0 itself is the real port")
        ->type_name("DEVICE");
    CLI::App *run = app.add_subcommand("run", "run a program with a serial device at /dev/ttyS0, as yourself");
    std::vector<std::string> command;
    run->add_option("--port", port, "the serial device")->type_name("DEVICE")->required();
    run->add_option("command", command, "the program and its arguments, after --")
        ->type_name("COMMAND")
        ->required();
    // Its arguments go to the meter and the command untouched: taken before
    // the parse when it comes first, as the parse leaves them otherwise.
    CLI::App *simulate = app.add_subcommand("simulate", "run a program with the simulated meter at /dev/ttyS0");
    simulate->prefix_command();
    simulate->footer("vantrel simulate [METER OPTIONS] -- COMMAND [ARG...]: the options before -- go to "
                     "vantrel-meter-sim (see vantrel-meter-sim --help).");
    CLI::App *probe = app.add_subcommand("probe", "diagnose the link to the meter, without the library");
    probe->add_option("--port", port, "the serial device")->type_name("DEVICE")->required();

    classroom_commands classroom;
    add_classroom_commands(app, classroom);

    app.footer(exit_codes_help());
    // The meter's options are vantrel-meter-sim's own, passed on untouched.
    if (argc >= 2 && std::string(argv[1]) == "simulate" &&
        !(argc == 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")))
        return run_simulated(std::vector<std::string>(argv + 2, argv + argc));
    int parsed = parse_command_line(app, argc, argv);
    if (parsed >= 0)
        return parsed;

    if (*run)
        return run_on_port(port, command);
    if (*simulate)
        return run_simulated(simulate->remaining());
    if (*probe)
        return run_probe(port);
    if (*info)
        return finish(run_info(load_driver(library)));
    if (*classroom.analyze)
        return finish(run_analyze(classroom.analyze_csv, classroom.analysis));
    // Everything else reads: a door to a meter line comes before the library.
    if (!port.empty())
        require_port_door(port);
    else
        require_line(real_port);
    driver lib = load_driver(library);
    if (*read)
        return finish(run_read(lib, channels_from(channel_choice), forms_from(form_choice)));
    if (*log)
        return finish(run_log(lib, log_opts));
    if (*classroom.titrate)
        return finish(run_titrate(lib, classroom.titration, classroom.analysis));
    if (*classroom.electrode)
        return finish(run_electrode(lib, classroom.check));
    return finish(run_check(lib, verbose));
}
