// titrate and analyze: a titration read from the meter (volumes from a
// steady rate, or entered by hand) or from a CSV, and its summary.
#include "classroom.h"
#include "clock.h"
#include "commands.h"
#include "chemistry/titration_analysis.h"
#include "chemistry/titration_csv.h"
#include "titration_plot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// The handler does nothing but set this flag, of the type the language allows a signal handler to
// write; the reading loops and the prompt poll it.
volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

// Ctrl-C ends the titration and goes on to its summary. No SA_RESTART, so
// that a prompt waiting for Enter returns at once.
void end_on_interrupt()
{
    // The empty braces zero sa_flags, which is what leaves SA_RESTART out.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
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
    // The milliseconds go where strftime stopped and are cut, not rounded: 45999999 ns gives .045.
    snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

// The state of one titration, shared by both ways of taking it. lib and opts are references and
// must outlive it; csv is opened and closed by run_titrate. Each recorded row ends up either in
// points or in the count failed.
struct titration_run {
    const driver &lib;
    const titrate_options &opts;
    FILE *csv;
    // Once set it stays set, so that a later row written well cannot hide a lost one; the readings
    // go on meanwhile.
    bool csv_failed = false;
    double start = -1.0;  // when the first reading began
    std::vector<titration_point> points;
    size_t failed = 0;
};

// One reading of the three channels; its time is when the pH reading
// began, since the first reading.
titration_row read_row(titration_run &run)
{
    titration_row row;
    row.time = iso8601_now();
    // Volumes at a steady rate are worked out from these seconds, so they come from
    // monotonic_seconds and not from the wall clock used for the row's time. The first reading
    // sets the start and gets 0 s.
    double now = monotonic_seconds();
    if (run.start < 0)
        run.start = now;
    row.seconds = now - run.start;
    row.ph = read_channel(run.lib, reading_form::native, 0);
    row.millivolts = read_channel(run.lib, reading_form::native, 1);
    row.celsius = read_channel(run.lib, reading_form::native, 2);
    return row;
}

// The caller must have set row.ml. Each row is flushed at once, so the rows so far are out of this
// program's buffer if it dies. A row without a pH stays in the CSV but is kept from the analysis.
void record(titration_run &run, const titration_row &row)
{
    if (fputs(titration_csv_row(row).c_str(), run.csv) < 0 || fflush(run.csv) != 0)
        run.csv_failed = true;
    if (row.ph == NO_VALUE)
        run.failed++;
    else
        run.points.push_back(csv_point(row));
    fprintf(stderr, "%8.2f mL  pH %-7s %6s mV  %4s °C\n", row.ml, show_reading(row.ph).c_str(),
            show_reading(row.millivolts).c_str(), show_reading(row.celsius).c_str());
}

void titrate_at_rate(titration_run &run)
{
    const titrate_options &o = run.opts;
    fprintf(stderr, "vantrel: titrant at %.3g mL/min; Ctrl-C ends the titration\n", o.rate_ml_per_minute);
    // A count of 0 means no limit; readings without a pH count too. There is no pause here: the
    // pace is that of read_channel.
    for (int taken = 0; !interrupted && (o.count == 0 || taken < o.count); taken++) {
        titration_row row = read_row(run);
        // At 2 mL/min a reading begun after 90 s belongs to 3 mL.
        row.ml = o.rate_ml_per_minute * row.seconds / 60.0;
        // The reading past the maximum is dropped before it is recorded, while one exactly at it
        // is kept. A maximum of 0 means none.
        if (o.max_ml > 0.0 && row.ml > o.max_ml)
            break;
        record(run, row);
    }
}

enum class answer_kind { step, volume, finish, unclear };

// Enter: one more step; a number: the volume added in all; q or the end
// of the input: done.
answer_kind parse_answer(const char *line, double *volume)
{
    std::string text(line);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return answer_kind::step;
    // The first search found a character that is not blank, so the last one exists and the length
    // is at least 1.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text == "q" || text == "quit" || text == "end")
        return answer_kind::finish;
    char *end = nullptr;
    *volume = strtod(text.c_str(), &end);
    // Text left over makes the answer unclear: "12.5 mL" stops at the blank, and "abc" at its
    // first letter, so no separate test for a missing number is needed. Negative numbers and NaN
    // fail the negated comparison.
    if (*end != '\0' || !(*volume >= 0.0) || *volume > 1e6)
        return answer_kind::unclear;
    return answer_kind::volume;
}

// The next volume from the user, or false when the titration is over.
bool next_volume(double *ml, double step)
{
    char line[256];
    for (;;) {
        fprintf(stderr, "Added %.2f mL. Add titrant, then Enter for +%g mL, or type the volume added in all (mL); q ends: ",
                *ml, step);
        // fgets answers null at the end of the input and when Ctrl-C breaks the wait; the flag
        // also catches a Ctrl-C that came while a line was still delivered.
        if (fgets(line, sizeof line, stdin) == nullptr || interrupted) {
            fputc('\n', stderr);
            return false;
        }
        double volume = 0.0;
        switch (parse_answer(line, &volume)) {
        // At 3.00 mL with a step of 0.5, Enter gives 3.50, while typing 12.5 sets 12.5 and does
        // not add it. An unclear answer leaves *ml alone and asks again.
        case answer_kind::step: *ml += step; return true;
        case answer_kind::volume: *ml = volume; return true;
        case answer_kind::finish: return false;
        case answer_kind::unclear: fprintf(stderr, "vantrel: a volume in mL, please (such as 12.5)\n"); break;
        }
    }
}

void titrate_by_hand(titration_run &run)
{
    fprintf(stderr, "vantrel: the sample before any titrant\n");
    double ml = 0.0;
    // The reading comes before the question, so the curve starts with a point at 0 mL. After an
    // interrupt the prompt is not shown at all.
    do {
        titration_row row = read_row(run);
        row.ml = ml;
        record(run, row);
    } while (!interrupted && next_volume(&ml, run.opts.step_ml));
}

// The summary in words or as JSON on standard output, and the plot.
int report(const std::vector<titration_point> &points, const analysis_options &a)
{
    titration_amounts amounts{a.sample_ml, a.titrant_molar};
    titration_summary summary = analyse_titration(points, amounts);
    fputs(a.json ? summary_json(summary).c_str() : summary_words(summary, amounts).c_str(), stdout);
    // Flushed before the plot is drawn, so the summary is out even when the plot fails. Other
    // messages go to standard error and leave the JSON on standard output unmixed.
    fflush(stdout);
    if (a.plot_path.empty())
        return 0;
    if (!plot_titration(a.plot_path, points, summary))
        return EXIT_OUTPUT;
    fprintf(stderr, "vantrel: plot in %s\n", a.plot_path.c_str());
    return 0;
}

bool plot_writable(const analysis_options &a)
{
    // No plot asked for counts as writable.
    if (a.plot_path.empty() || can_write_file(a.plot_path))
        return true;
    fprintf(stderr, "vantrel: cannot write the plot %s\n", a.plot_path.c_str());
    return false;
}

}  // namespace

int run_titrate(const driver &lib, const titrate_options &opts, const analysis_options &analysis)
{
    // Checked before the CSV is opened, since mode "w" empties an existing file: a bad plot path
    // then costs neither old data nor a whole titration.
    if (!plot_writable(analysis))
        return EXIT_OUTPUT;
    FILE *csv = fopen(opts.csv_path.c_str(), "w");
    if (csv == nullptr) {
        fprintf(stderr, "vantrel: cannot write %s\n", opts.csv_path.c_str());
        return EXIT_OUTPUT;
    }
    fputs(TITRATION_CSV_HEADER, csv);
    end_on_interrupt();
    // Filled by position, in the order of the fields; -1.0 means that no reading has begun.
    titration_run run{lib, opts, csv, false, -1.0, {}, 0};
    if (opts.rate_ml_per_minute > 0.0)
        titrate_at_rate(run);
    else
        titrate_by_hand(run);
    // fclose stands first so that it runs even when a row has already failed; it can also report a
    // write error of its own.
    bool csv_whole = fclose(csv) == 0 && !run.csv_failed;
    if (!csv_whole)
        fprintf(stderr, "vantrel: could not write all of %s\n", opts.csv_path.c_str());
    // 40 points and 2 failed readings are shown as 42 readings, 2 without a pH value. The
    // temporary string lives until the call ends, so its c_str() stays valid.
    fprintf(stderr, "vantrel: %zu readings in %s%s\n", run.points.size() + run.failed, opts.csv_path.c_str(),
            run.failed > 0 ? (", " + std::to_string(run.failed) + " without a pH value").c_str() : "");
    if (run.points.empty()) {
        fprintf(stderr, "vantrel: the meter gave no pH value: nothing to analyse\n");
        return EXIT_NO_VALUE;
    }
    int status = report(run.points, analysis);
    // The points are in memory, so a damaged CSV does not prevent the summary, but its code then
    // replaces that of the report.
    return csv_whole ? status : EXIT_OUTPUT;
}

int run_analyze(const std::string &csv_path, const analysis_options &analysis)
{
    std::ifstream in(csv_path);
    if (!in) {
        fprintf(stderr, "vantrel: cannot read %s\n", csv_path.c_str());
        return EXIT_INPUT;
    }
    std::stringstream text;
    text << in.rdbuf();
    csv_points read = parse_titration_csv(text.str());
    // The parser's own error takes precedence; the general sentence is for a file that parsed but
    // gave no point.
    if (!read.error.empty() || read.points.empty()) {
        fprintf(stderr, "vantrel: %s: %s\n", csv_path.c_str(),
                read.error.empty() ? "no row with both a volume and a pH" : read.error.c_str());
        return EXIT_INPUT;
    }
    if (read.rows_skipped > 0)
        fprintf(stderr, "vantrel: %zu rows of %s without a volume or a pH left out\n", read.rows_skipped,
                csv_path.c_str());
    if (!plot_writable(analysis))
        return EXIT_OUTPUT;
    return report(read.points, analysis);
}
