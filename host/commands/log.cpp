// log: a series of readings of every channel, written to CSV as it comes,
// with a progress line on the terminal and a plot at the end. Every
// destination is checked before the first reading and every write after;
// a series that failed says so and ends with its own exit code.
#include "cli.h"
#include "commands/command.h"
#include "recording/csv_out.h"
#include "recording/outputs.h"
#include "display.h"
#include "plots/plot.h"

#include "recording/progress.h"
#include "recording/recording_run.h"
#include "util/exit_codes.h"
#include "util/time_format.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char LOG_HELP[] =
    "The CSV holds one row per sample, numbered in the column sample, and four\n"
    "columns per channel (ph, millivolts, celsius; NAME below):\n"
    "  NAME_time     when the reading began: ISO 8601 local time with milliseconds\n"
    "                and UTC offset (the library sends the command 100 ms later)\n"
    "  NAME_seconds  the same, in seconds since the first reading of the series\n"
    "  NAME          the value; empty when the reading gave none\n"
    "  NAME_status   ok, or no value\n"
    "A sample takes about a second (three readings of at least 0.3 s); a shorter\n"
    "interval is said once, and samples then follow one another without a pause.\n"
    "Ctrl-C ends the series after the sample under way; the CSV keeps every sample\n"
    "taken, and the plot is still drawn. A meter that stops answering is said at\n"
    "once, and again when it answers; its readings are kept without a value, the\n"
    "plot marks the gap, and the series ends with exit code 26. An existing CSV or\n"
    "plot is left alone unless --force (overwrite) or --append (the CSV, under the\n"
    "same header) is given.\n";


struct log_options {
    double interval_s = 1.0;
    int count = 10;                // 0: until interrupted
    std::string csv_path = "vantrel-log.csv";
    std::string plot_path;         // a PNG drawn by gnuplot, when given
    bool plot_terminal = false;    // a plot drawn on the terminal by gnuplot
    std::string title;             // of the plot; empty: the date and the driver's title
    output_choice outputs;         // --force, --append
};

log_options opts;

// The store's options (--db, the session's metadata, --calibrated) and the
// order of the recording.
recording_run recorder("log");

void add_options(CLI::App &command)
{
    takes_number(command.add_option("-n,--count", opts.count, "number of samples, 0 until interrupted")
                     ->capture_default_str(),
                 "N", WHOLE_AT_LEAST_ZERO, "samples; 0: until interrupted");
    takes_number(command.add_option("-i,--interval", opts.interval_s, "seconds from the start of one sample to the next")
                     ->capture_default_str(),
                 "SECONDS", AT_LEAST_ZERO, "seconds from one sample to the next");
    takes_text(command.add_option("-o,--csv", opts.csv_path, "CSV file to write")->capture_default_str(), "FILE.csv",
               "the CSV file to write");
    takes_text(command.add_option("--plot", opts.plot_path, "PNG file to plot the series into (gnuplot)"), "FILE.png",
               "the PNG file to draw the plot into");
    command.add_flag("--plot-terminal", opts.plot_terminal, "plot the series on the terminal (gnuplot)");
    takes_text(command.add_option("--title", opts.title, "title of the plot (default: the date and the driver's title)"),
               "TEXT", "the plot's title");
    add_output_options(command, opts.outputs, true);
    command.footer(LOG_HELP);
    recorder.add_options(command, true);
}

std::string samples_text(size_t count)
{
    return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

// The CSV, a row a sample as it comes, each row whole on disk or not at all.
class csv_sink : public sample_sink {
public:
    explicit csv_sink(output_file *csv) : csv_(csv) {}
    sink_answer take(const sample &s, std::string *why) override
    {
        return csv_->write_row(log_csv_row(s), why) ? sink_answer::more : sink_answer::failed;
    }

private:
    output_file *csv_;
};

// The series kept for the plot and the count of readings without a value.
class kept_sink : public sample_sink {
public:
    sink_answer take(const sample &s, std::string *) override
    {
        samples.push_back(s);
        return sink_answer::more;
    }
    std::vector<sample> samples;
};

// The interval, and once, after the first sample, a word when a sample takes
// longer than the interval.
between_samples paced(bool quiet)
{
    between_samples pace = every(opts.interval_s);
    return [pace, quiet](sampling_loop &loop, const sample &last) {
        double sample_seconds = monotonic_seconds() - loop.start();
        if (last.number == 1 && !quiet && sample_seconds > opts.interval_s)
            fprintf(stderr,
                    "vantrel: a sample (three readings) takes %.2f s, longer than the interval of %g s; "
                    "samples follow one another without a pause\n",
                    sample_seconds, opts.interval_s);
        return pace(loop, last);
    };
}

int readings_without_value(const std::vector<sample> &samples)
{
    int missing = 0;
    for (const sample &s : samples)
        for (const timed_reading &reading : s.readings)
            missing += has_value(reading) ? 0 : 1;
    return missing;
}

std::string default_title(const driver &lib, const std::string &port)
{
    return name_text(lib, "titre", 0) + ", " + line_read(port) + ", " + local_minute(wall_clock_now());
}

void report_series(long on_disk, const run_outcome &taken, bool interrupted, int missing, bool quiet)
{
    if (quiet)
        return;
    if (isatty(STDERR_FILENO) && taken.taken > 0)
        fputc('\n', stderr);
    std::string what = samples_text(static_cast<size_t>(on_disk)) + " in " + opts.csv_path;
    if (missing > 0)
        what += " (" + std::to_string(missing) + (missing == 1 ? " reading" : " readings") + " without a value)";
    if (interrupted)
        what = "interrupted after " + std::to_string(taken.taken) + " of " + samples_text(opts.count) + "; " + what;
    fprintf(stderr, "vantrel: %s\n", what.c_str());
}

bool draw_plots(output_file *png, const std::vector<sample> &samples, const std::string &title, bool quiet)
{
    std::string why;
    if (png->is_open()) {
        if (!plot_series(png, samples, recorder.silences(), title, &why) || !png->close(&why)) {
            png->discard();
            refuse(why, EXIT_OUTPUT);
            return false;
        }
        if (!quiet)
            fprintf(stderr, "vantrel: plot in %s\n", opts.plot_path.c_str());
    }
    if (opts.plot_terminal && !plot_series(nullptr, samples, recorder.silences(), title, &why)) {
        refuse(why, EXIT_OUTPUT);
        return false;
    }
    return true;
}

int run(const invocation &call)
{
    const driver &lib = *call.lib;
    bool quiet = call.common.quiet;
    std::string why;
    if (!plot_possible(!opts.plot_path.empty() || opts.plot_terminal, &why))
        return refuse(why, EXIT_OUTPUT);
    if (int code = recorder.open(call.common.port, quiet,
                                  {opts.csv_path, opts.plot_path, log_csv_header(), opts.outputs});
        code != EXIT_DONE)
        return code;
    output_file &csv = recorder.csv(), &png = recorder.plot();
    std::string title = opts.title.empty() ? default_title(lib, call.common.port) : opts.title;

    csv_sink to_csv(&csv);
    kept_sink kept;
    progress_sink progress(true, opts.count, [](const sample &s) { return recorder.calibrated_note(s); });
    recorder.add_sink(&to_csv);
    recorder.add_sink(&kept);
    if (!quiet)
        recorder.add_sink(&progress);
    run_outcome taken =
        recorder.run(lib, [quiet](sampling_loop &loop) { return run_samples(loop, opts.count, paced(quiet)); });
    if (int code = recorder.finish(taken, "sample"); code != EXIT_DONE)
        return code;
    if (int ended = recorder.end(); ended != EXIT_DONE)
        return ended;
    bool interrupted = opts.count > 0 && taken.stopped;
    int missing = readings_without_value(kept.samples);
    report_series(csv.rows(), taken, interrupted, missing, quiet);
    // The plot is spoken of only when one was asked for.
    bool plot_asked = !opts.plot_path.empty() || opts.plot_terminal;
    if (recorder.missing_code() == EXIT_NO_VALUE) {
        png.discard();
        return recorder.say_missing(plot_asked ? ", so there is nothing to plot" : "");
    }
    if (!draw_plots(&png, kept.samples, title, quiet))
        return EXIT_OUTPUT;
    if (int code = recorder.say_missing(); code != EXIT_DONE)
        return code;
    return interrupted ? EXIT_INTERRUPTED : EXIT_DONE;
}

}  // namespace

extern const command_row log_command = {"log", "a series of readings of every channel to CSV", add_options,
                                        needs::meter, run};
