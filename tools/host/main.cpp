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
// Exit codes: 0 done; 1 check found a fault; 2 no door to a meter line (no
// private pseudo-terminal over /dev/ttyS0 and no fake line; --real-port to
// use the real port); 3 library not loadable; 4 entry point missing.
// The classroom commands add theirs (classroom.h).
#include "classroom.h"
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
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
        ->check(CLI::IsMember({"0", "1", "2", "all"}))
        ->capture_default_str();
    read->add_option("-f,--form", form_choice, "native, std, double, pointer, or all side by side")
        ->check(CLI::IsMember({"native", "std", "double", "pointer", "all"}))
        ->capture_default_str();

    CLI::App *log = app.add_subcommand("log", "a series of readings of every channel to CSV");
    log_options log_opts;
    log->add_option("-n,--count", log_opts.count, "number of samples, 0 until interrupted")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    log->add_option("-i,--interval", log_opts.interval_s, "seconds from one sample to the next")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    log->add_option("-o,--csv", log_opts.csv_path, "CSV file to write")->capture_default_str();
    log->add_option("--plot", log_opts.plot_path, "PNG file to plot the series into (gnuplot)");
    log->add_flag("--plot-terminal", log_opts.plot_terminal, "plot the series on the terminal (gnuplot)");

    CLI::App *check = app.add_subcommand("check", "call every entry point in its convention and report mismatches");
    bool verbose = false;
    check->add_flag("-v,--verbose", verbose, "show every entry point, not only faults");

    classroom_commands classroom;
    add_classroom_commands(app, classroom);

    CLI11_PARSE(app, argc, argv);

    if (*info)
        return run_info(load_driver(library));
    if (*classroom.analyze)
        return run_analyze(classroom.analyze_csv, classroom.analysis);
    // Everything else reads: a door to a meter line comes before the library.
    require_line(real_port);
    driver lib = load_driver(library);
    if (*read)
        return run_read(lib, channels_from(channel_choice), forms_from(form_choice));
    if (*log)
        return run_log(lib, log_opts);
    if (*classroom.titrate)
        return run_titrate(lib, classroom.titration, classroom.analysis);
    if (*classroom.electrode)
        return run_electrode(lib, classroom.check);
    return run_check(lib, verbose);
}
