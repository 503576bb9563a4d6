// log: a series of readings of every channel, written to CSV as it comes,
// with a progress line on the terminal and a plot at the end. Every
// destination is checked before the first reading and every write after;
// a series that failed says so and ends with its own exit code.
#include "clock.h"
#include "csv_out.h"
#include "log_series.h"
#include "plot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <unistd.h>

// Indexed by channel number, so the order must match the channels: 0 is pH, 1 the millivolts, 2
// the temperature.
const char *const CHANNEL_COLUMNS[CHANNEL_COUNT] = {"ph", "millivolts", "celsius"};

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
    "taken, and the plot is still drawn.\n";

namespace {

// The handler does no more than set this flag, because little else is allowed inside a signal
// handler. The type makes the write indivisible, and volatile makes the loop read it afresh each
// time round.
volatile sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// Ctrl-C (and SIGTERM) end the series after the sample under way. They are
// blocked while a sample is taken, since a signal would cut the library's
// waits short and spoil the reading, and let through only between samples.
struct stop_signals {
    // The mask from before the series serves twice: it is restored at the end, and ppoll waits
    // under it so that stop signals get through between samples.
    sigset_t blocked_before;
    struct sigaction interrupt_before, terminate_before;
};

void catch_stop_signals(stop_signals *saved)
{
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    // The handlers go in before the signals are blocked, so that a signal arriving between the two
    // steps sets the flag instead of taking its earlier action, which by default ends the program.
    sigaction(SIGINT, &action, &saved->interrupt_before);
    sigaction(SIGTERM, &action, &saved->terminate_before);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &saved->blocked_before);
}

void release_stop_signals(const stop_signals &saved)
{
    // The mask goes back while request_stop is still installed. A signal left pending by the last
    // sample is then delivered to it; with the handlers restored first, the default action would
    // end the program before the CSV is closed.
    sigprocmask(SIG_SETMASK, &saved.blocked_before, nullptr);
    sigaction(SIGINT, &saved.interrupt_before, nullptr);
    sigaction(SIGTERM, &saved.terminate_before, nullptr);
}

// ISO 8601 in local time, with milliseconds and the offset from UTC:
// 2026-12-22T10:42:27.123+01:00.
std::string iso8601(const timespec &moment)
{
    tm parts;
    localtime_r(&moment.tv_sec, &parts);
    char text[48];
    size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // tm_gmtoff is in seconds east of UTC. The sign is printed apart from the absolute value, so
    // that the hours and minutes do not carry one each: -12600 s is -210 minutes and prints as
    // -03:30.
    long offset_minutes = parts.tm_gmtoff / 60;
    // The integer division cuts the nanoseconds down to milliseconds, so 999999999 gives .999 and
    // can't spill into a fourth digit.
    snprintf(text + length, sizeof text - length, ".%03ld%c%02ld:%02ld", moment.tv_nsec / 1000000,
             offset_minutes < 0 ? '-' : '+', labs(offset_minutes) / 60, labs(offset_minutes) % 60);
    return text;
}

// Takes both times before the library call, so that they mark the start of the reading. The wall
// clock gives the date, the monotonic clock the seconds, which therefore don't jump when the
// system time is set.
timed_reading take_reading(const driver &lib, int32_t channel, double start)
{
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    timed_reading reading;
    reading.time = iso8601(wall);
    reading.seconds = monotonic_seconds() - start;
    reading.value = read_channel(lib, reading_form::native, channel);
    return reading;
}

sample take_sample(const driver &lib, double start)
{
    sample s;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        s.readings[channel] = take_reading(lib, channel, start);
    return s;
}

void show_progress(int taken, int count, const sample &s)
{
    // On a terminal the carriage return rewrites one line in place, and the padded widths cover
    // what a longer value left behind. Elsewhere, as in a log file, each sample gets a line of its
    // own. A count of 0 shows as "-".
    bool terminal = isatty(STDERR_FILENO);
    fprintf(stderr, "%s[%d/%s] %7.2fs  pH %-8s mV %-8s T %-6s%s", terminal ? "\r" : "", taken,
            count > 0 ? std::to_string(count).c_str() : "-", s.readings[0].seconds,
            show_reading(s.readings[0].value).c_str(), show_reading(s.readings[1].value).c_str(),
            show_reading(s.readings[2].value).c_str(), terminal ? "" : "\n");
}

void say_when_slower_than_interval(double sample_seconds, const log_options &opts)
{
    // A series of one sample has no interval to keep, so nothing is said about it.
    if (sample_seconds <= opts.interval_s || opts.count == 1)
        return;
    fprintf(stderr,
            "vantrel: a sample (three readings) takes %.2f s, longer than the interval of %g s; "
            "samples follow one another without a pause\n",
            sample_seconds, opts.interval_s);
}

// Waits until the moment on the monotonic clock, or until a stop signal,
// which is let through only here; also when there is no time left, so that
// one that came during the sample ends the series now.
void wait_until(double moment, const sigset_t &open_mask)
{
    double left = moment - monotonic_seconds();
    if (left < 0)
        left = 0;
    timespec pause;
    // Splits the time into whole seconds and the rest, which stays below the billion nanoseconds
    // that ppoll accepts: 2.25 s becomes 2 s and 250000000 ns.
    pause.tv_sec = static_cast<time_t>(left);
    pause.tv_nsec = static_cast<long>((left - static_cast<double>(pause.tv_sec)) * 1e9);
    // With no descriptors this is a plain sleep that swaps the signal mask for its own duration.
    // The result can be ignored, since the caller's loop tests stop_requested next.
    ppoll(nullptr, 0, &pause, &open_mask);
}

struct series {
    std::vector<sample> samples;
    bool interrupted = false;
    bool write_failed = false;
    std::string why;
};

series take_series(const driver &lib, const log_options &opts, csv_out *csv, const sigset_t &open_mask)
{
    series taken;
    // One origin for the seconds in the CSV and for the schedule of the samples.
    double start = monotonic_seconds();
    // A count of 0 sets no limit. The flag is tested before the first sample too, so the series
    // may come back empty.
    while (!stop_requested && (opts.count == 0 || static_cast<int>(taken.samples.size()) < opts.count)) {
        double sample_start = monotonic_seconds();
        taken.samples.push_back(take_sample(lib, start));
        int number = static_cast<int>(taken.samples.size());
        // A failed write ends the series at once, since further readings could not be kept either;
        // interrupted then stays false.
        if (!csv_write_sample(csv, number, taken.samples.back(), &taken.why)) {
            taken.write_failed = true;
            return taken;
        }
        if (number == 1)
            say_when_slower_than_interval(monotonic_seconds() - sample_start, opts);
        show_progress(number, opts.count, taken.samples.back());
        // Each deadline is counted from the start, not from the previous sample, so delays don't
        // add up: at an interval of 5 s the third sample is due at start + 10 s, however long the
        // first two took.
        wait_until(start + number * opts.interval_s, open_mask);
    }
    // Stopping after 4 of 10 samples counts as interrupted, stopping during the tenth does not. A
    // series without a limit has no number to fall short of, so a stop signal is its normal end.
    taken.interrupted = opts.count > 0 && static_cast<int>(taken.samples.size()) < opts.count;
    return taken;
}

// Counts readings, not samples: a sample in which two channels gave nothing adds 2.
int readings_without_value(const series &taken)
{
    int missing = 0;
    for (const sample &s : taken.samples)
        for (const timed_reading &reading : s.readings)
            missing += has_value(reading) ? 0 : 1;
    return missing;
}

std::string default_title(const driver &lib)
{
    time_t now = time(nullptr);
    tm parts;
    localtime_r(&now, &parts);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M", &parts);
    return name_text(lib, "titre", 0) + ", " + date;
}

int refuse(const std::string &why, int code)
{
    fprintf(stderr, "vantrel: %s\n", why.c_str());
    return code;
}

void report_series(const series &taken, const log_options &opts, int missing)
{
    // The progress line on a terminal ends without a newline, so the report needs one first.
    if (isatty(STDERR_FILENO) && !taken.samples.empty())
        fputc('\n', stderr);
    std::string what = std::to_string(taken.samples.size()) + " samples in " + opts.csv_path;
    if (missing > 0)
        what += " (" + std::to_string(missing) + " readings without a value)";
    if (taken.interrupted)
        what = "interrupted after " + std::to_string(taken.samples.size()) + " of " +
               std::to_string(opts.count) + " samples; " + what;
    fprintf(stderr, "vantrel: %s\n", what.c_str());
}

bool draw_plots(const log_options &opts, const series &taken, const std::string &title)
{
    std::string why;
    // The plot file comes before the terminal plot, and a failure there skips the terminal.
    if (!opts.plot_path.empty()) {
        if (!plot_series(opts.plot_path, taken.samples, title, &why)) {
            refuse(why, EXIT_OUTPUT);
            return false;
        }
        fprintf(stderr, "vantrel: plot in %s\n", opts.plot_path.c_str());
    }
    if (opts.plot_terminal && !plot_series("", taken.samples, title, &why)) {
        refuse(why, EXIT_OUTPUT);
        return false;
    }
    return true;
}

}  // namespace

int run_log(const driver &lib, const log_options &opts)
{
    std::string why;
    csv_out csv;
    // The plot check stands first, so that a missing gnuplot is found before the CSV is opened.
    if (!plot_possible(opts, &why) || !csv_open(&csv, opts.csv_path, &why)) {
        // The closing gets a string of its own, so that it can't overwrite the reason about to be
        // reported.
        std::string already_said;
        csv_close(&csv, &already_said);
        return refuse(why, EXIT_OUTPUT);
    }
    std::string title = opts.title.empty() ? default_title(lib) : opts.title;

    stop_signals saved;
    catch_stop_signals(&saved);
    series taken = take_series(lib, opts, &csv, saved.blocked_before);
    release_stop_signals(saved);

    // Closed even after a failed write, and before anything is reported, because buffered rows may
    // fail only here. If both went wrong, the write's reason is the one told.
    bool closed = csv_close(&csv, &why);
    if (taken.write_failed || !closed)
        return refuse(taken.write_failed ? taken.why : why, EXIT_OUTPUT);
    int missing = readings_without_value(taken);
    report_series(taken, opts, missing);
    // Compares readings with readings: 5 samples make 15. A series stopped before its first sample
    // ends here too, as 0 equals 0.
    if (missing == static_cast<int>(taken.samples.size()) * CHANNEL_COUNT)
        return refuse("not a single reading gave a value, so there is nothing to plot: "
                      "is the meter connected and switched on?",
                      EXIT_NO_VALUE);
    if (!draw_plots(opts, taken, title))
        return EXIT_OUTPUT;
    // Reached only when the CSV and the plots succeeded, so a failed output takes precedence over
    // an interruption in the exit code.
    return taken.interrupted ? EXIT_INTERRUPTED : EXIT_DONE;
}
