// log: a series of readings of every channel, written to CSV as it comes,
// with a progress line on the terminal and a plot at the end.
#include "commands.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

constexpr char CSV_HEADER[] = "time,seconds,ph,millivolts,celsius\n";

struct sample {
    std::string time;
    double seconds;
    double values[CHANNEL_COUNT];
};

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// ISO 8601, UTC, with milliseconds.
std::string iso8601_now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts;
    gmtime_r(&now.tv_sec, &parts);
    char text[40];
    size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

// A failed reading stays empty in the CSV, so that plots leave a gap.
std::string csv_value(double value)
{
    if (value == NO_VALUE)
        return "";
    char text[32];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

sample take_sample(const driver &lib, double start)
{
    sample s;
    s.time = iso8601_now();
    s.seconds = monotonic_seconds() - start;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        s.values[channel] = read_channel(lib, reading_form::native, channel);
    return s;
}

void write_csv_row(FILE *csv, const sample &s)
{
    fprintf(csv, "%s,%.3f,%s,%s,%s\n", s.time.c_str(), s.seconds, csv_value(s.values[0]).c_str(),
            csv_value(s.values[1]).c_str(), csv_value(s.values[2]).c_str());
    fflush(csv);
}

void show_progress(int taken, int count, const sample &s)
{
    bool terminal = isatty(STDERR_FILENO);
    fprintf(stderr, "%s[%d/%s] %7.2fs  pH %-8s mV %-8s T %-6s%s", terminal ? "\r" : "", taken,
            count > 0 ? std::to_string(count).c_str() : "-", s.seconds, show_reading(s.values[0]).c_str(),
            show_reading(s.values[1]).c_str(), show_reading(s.values[2]).c_str(), terminal ? "" : "\n");
}

bool gnuplot_available()
{
    return system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// pH on the left axis and the electrode potential on the right, against
// the time since the start.
void plot(const log_options &opts)
{
    // gnuplot is no host of the library: the fake line is not for it.
    unsetenv("LD_PRELOAD");
    if (!gnuplot_available()) {
        fprintf(stderr, "vantrel: gnuplot is not installed; no plot (the data is in %s)\n",
                opts.csv_path.c_str());
        return;
    }
    FILE *gnuplot = popen("gnuplot", "w");
    if (gnuplot == nullptr)
        return;
    if (opts.plot_terminal)
        fprintf(gnuplot, "set terminal dumb size 79,24\n");
    else
        fprintf(gnuplot, "set terminal png size 900,560\nset output '%s'\n", opts.plot_path.c_str());
    fprintf(gnuplot,
            "set datafile separator ','\n"
            "set xlabel 'seconds'\nset ylabel 'pH'\nset y2label 'mV'\n"
            "set ytics nomirror\nset y2tics\n"
            "plot '%s' using 2:3 with linespoints title 'pH', '' using 2:4 axes x1y2 with lines title 'mV'\n",
            opts.csv_path.c_str());
    pclose(gnuplot);
    if (!opts.plot_terminal)
        fprintf(stderr, "vantrel: plot in %s\n", opts.plot_path.c_str());
}

// nanosleep, not usleep: under the fake line usleep returns at once.
void wait_for_next(double next)
{
    double left = next - monotonic_seconds();
    if (left <= 0)
        return;
    timespec pause;
    pause.tv_sec = static_cast<time_t>(left);
    pause.tv_nsec = static_cast<long>((left - static_cast<double>(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
}

}  // namespace

int run_log(const driver &lib, const log_options &opts)
{
    FILE *csv = fopen(opts.csv_path.c_str(), "w");
    if (csv == nullptr) {
        fprintf(stderr, "vantrel: cannot write %s\n", opts.csv_path.c_str());
        return EXIT_MISMATCH;
    }
    signal(SIGINT, on_interrupt);
    fputs(CSV_HEADER, csv);
    double start = monotonic_seconds();
    int taken = 0;
    while (!interrupted && (opts.count == 0 || taken < opts.count)) {
        sample s = take_sample(lib, start);
        taken++;
        write_csv_row(csv, s);
        show_progress(taken, opts.count, s);
        wait_for_next(start + taken * opts.interval_s);
    }
    fclose(csv);
    if (isatty(STDERR_FILENO))
        fputc('\n', stderr);
    fprintf(stderr, "vantrel: %d samples in %s\n", taken, opts.csv_path.c_str());
    if (taken > 0 && (opts.plot_terminal || !opts.plot_path.empty()))
        plot(opts);
    return 0;
}
