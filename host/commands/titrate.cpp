// titrate: a titration read from the meter, the volume from a steady rate
// or entered by hand after each addition (optionally once the reading has
// settled), written to CSV as it comes with the first and second
// derivative so far, and its summary at the end. With --broker the same
// run publishes every sample and the titration as it grows, for the
// class view.
#include "broker_options.h"
#include "commands/command.h"
#include "display.h"
#include "recording/broker_feed.h"
#include "recording/recording_run.h"
#include "titration_report.h"

#include "chemistry/chemistry.h"
#include "util/exit_codes.h"
#include "util/options.h"

#include "vantrel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

struct titrate_options {
    double rate_ml_per_minute = 0.0;  // 0: volumes entered by hand
    double step_ml = 0.5;
    double max_ml = 0.0;              // with a rate: stop past this volume (0: until interrupted)
    int count = 0;                    // with a rate: stop after this many readings (0: until interrupted)
    double burette_ml = DEFAULT_BURETTE_ML;  // by hand: the largest volume that can be entered
    bool settle = false;              // by hand: record each addition once its pH has settled
    double settle_ph = 0.02;          // drift allowed over the settling window
    double settle_s = 5.0;            // the settling window
    double settle_timeout_s = 60.0;   // record the last reading after this long anyway
    std::string csv_path = "vantrel-titration.csv";
    output_choice outputs;            // --force, --append
    broker_options broker;            // --broker given: published as it comes
};

// How long the end of a titration waits for the broker to take what waits.
constexpr int DRAIN_MS = 10000;
// Samples kept in memory, without --db, while the broker is away.
constexpr int64_t QUEUE_LIMIT = 100000;

titrate_options opts;
analysis_options analysis;

// The store's options (--db, the session's metadata, --calibrated) and the
// order of the recording.
recording_run recorder("titrate");

// The titration's analysis with the options it used, into the store, at
// the temperature told (--celsius), else CELSIUS, the meter's mean.
int store_titration(const std::vector<titration_point> &points, double celsius)
{
    if (recorder.record().store == nullptr)
        return EXIT_DONE;
    analysis_request request;
    if (!analysis_request_of(analysis, &request))
        return EXIT_USAGE;
    if (std::isnan(request.celsius))
        request.celsius = celsius;  // as analyze takes it from the CSV
    titration_run run;
    if (opts.rate_ml_per_minute > 0)
        run.rate_ml_per_minute = opts.rate_ml_per_minute;
    else
        run.step_ml = opts.step_ml;
    run.max_ml = opts.max_ml > 0 ? opts.max_ml : NAN;
    return recorder.save_titration(titration_record(points, request, analysis.method, run));
}

// The volume at a sample: from the rate and the time of its pH reading,
// else HAND_ML, the volume entered; false past --max-ml, where the
// titration is complete.
bool volume_at(const sample &s, double hand_ml, double *ml)
{
    *ml = hand_ml;
    if (opts.rate_ml_per_minute > 0.0)
        *ml = opts.rate_ml_per_minute * s.readings[0].seconds / 60.0;
    return !(opts.rate_ml_per_minute > 0.0 && opts.max_ml > 0.0 && *ml > opts.max_ml);
}

void add_options(CLI::App &command)
{
    takes_number(command.add_option("--rate", opts.rate_ml_per_minute,
                                    "titrant added at a steady rate, mL per minute (else: by hand, Enter after "
                                    "each addition)"),
                 "ML_PER_MIN", ABOVE_ZERO, "mL of titrant per minute");
    takes_number(command.add_option("--step", opts.step_ml, "by hand: mL added at each Enter")->capture_default_str(),
                 "ML", ABOVE_ZERO, "mL added at each Enter");
    takes_number(command.add_option("--max-ml", opts.max_ml, "with --rate: stop once this volume has been added"),
                 "ML", ABOVE_ZERO, "the volume in mL to stop at");
    takes_number(command.add_option("-n,--count", opts.count, "with --rate: stop after this many readings"), "N",
                 WHOLE_ABOVE_ZERO, "readings to take");
    takes_number(command.add_option("--burette-ml", opts.burette_ml, "by hand: the largest volume that can be entered, mL")
                     ->capture_default_str(),
                 "ML", BURETTE_VOLUME, "the burette's largest volume in mL");
    command.add_flag("--settle", opts.settle,
                     "by hand: record each addition once its pH has settled (drift within --settle-ph over "
                     "--settle-s seconds, or after --settle-timeout seconds)");
    takes_number(command.add_option("--settle-ph", opts.settle_ph, "with --settle: the drift allowed")
                     ->capture_default_str(),
                 "PH", number_rule{0.0, 2.0, true, false}, "the drift in pH allowed");
    takes_number(command.add_option("--settle-s", opts.settle_s, "with --settle: the window the drift is measured over, s")
                     ->capture_default_str(),
                 "SECONDS", number_rule{0.5, 600.0, false, false}, "seconds the drift is measured over");
    takes_number(command.add_option("--settle-timeout", opts.settle_timeout_s,
                                    "with --settle: the longest wait for a settled reading, s")
                     ->capture_default_str(),
                 "SECONDS", number_rule{1.0, 3600.0, false, false}, "the longest wait in seconds");
    takes_text(command.add_option("-o,--csv", opts.csv_path, "CSV file to write")->capture_default_str(), "FILE.csv",
               "the CSV file to write");
    add_analysis_options(command, analysis);
    add_celsius_option(command, analysis, "the meter's temperature reading");
    add_output_options(command, opts.outputs, true);
    recorder.add_options(command, true);
    add_broker_options(command, &opts.broker, false);
}

// The analysis of the readings so far, as the store and the summary take
// it: the options', at the temperature told, else the meter's mean.
analysis_request analysis_so_far(const titration_series &series)
{
    analysis_request request;
    analysis_request_of(analysis, &request);
    if (std::isnan(request.celsius))
        request.celsius = series.celsius_mean();
    return request;
}

// Each sample as a row of the titration: its volume, the CSV row, the point
// for the analysis and a line on the terminal. The time of the row is when
// its pH reading began.
class titration_sink : public sample_sink {
public:
    titration_sink(output_file *csv, bool quiet) : csv_(csv), quiet_(quiet) {}

    double ml = 0.0;  // by hand: the volume added in all, as entered
    bool holding = false;  // settling: the latest reading (the latest with a pH, if any) waits, unwritten
    titration_series series;  // the rows written
    titration_row last{};     // the last of them
    std::string ended_at;     // the time of the sample past its end, if one came
    broker_feed *feed = nullptr;  // --broker: the titration published at each row
    std::deque<std::pair<double, double>> recent;  // settling: (seconds, pH) of this addition

    sink_answer take(const sample &s, std::string *why) override
    {
        titration_row row;
        row.time = s.readings[0].time;
        row.seconds = s.readings[0].seconds;
        row.ph = s.readings[0].value;
        row.millivolts = s.readings[1].value;
        row.celsius = s.readings[2].value;
        if (!volume_at(s, ml, &row.ml)) {
            ended_at = row.time;
            return sink_answer::enough;
        }
        std::string note = recorder.calibrated_note(s);
        if (holding) {
            // A reading without a pH does not take the place of one with
            // it: a reply lost at the end of the wait loses no addition.
            bool has_ph = row.ph != VANTREL_NO_VALUE;
            if (has_ph || !held_has_ph_) {
                held_ = row;
                held_note_ = note;
                held_has_ph_ = has_ph;
            }
            have_held_ = true;
            if (has_ph)
                recent.push_back({row.seconds, row.ph});
            return sink_answer::more;
        }
        return write(row, note, why) ? sink_answer::more : sink_answer::failed;
    }

    // The reading held while settling, written now; false when it could not
    // be, with the reason in *why.
    bool commit(std::string *why)
    {
        bool written = !have_held_ || write(held_, held_note_, why);
        have_held_ = false;
        held_has_ph_ = false;
        recent.clear();
        return written;
    }

private:
    // The first row that does not reach the disk whole ends the titration.
    bool write(titration_row row, const std::string &note, std::string *why)
    {
        if (!csv_->write_row(series.csv_row(&row), why))
            return false;
        series.keep(row);
        last = row;
        // The volume as the CSV and the points have it: one number for it.
        if (feed && !feed->titration(
                        titration_message(series.points(), csv_point(row).ml, row.time, false, analysis_so_far(series)), why))
            return false;
        if (!quiet_)
            fprintf(stderr, "%8.2f mL  pH %-7s %6s mV  %4s °C%s\n", row.ml, show_reading(row.ph).c_str(),
                    show_reading(row.millivolts).c_str(), show_reading(row.celsius).c_str(), note.c_str());
        return true;
    }

private:
    output_file *csv_;
    bool quiet_;
    titration_row held_{};
    std::string held_note_;
    bool have_held_ = false;
    bool held_has_ph_ = false;
};

// Settling: the pH of the readings of the last settle_s seconds lies within
// settle_ph, over a window that long at least.
bool settled(const titration_sink &rows)
{
    if (rows.recent.size() < 2)
        return false;
    double last = rows.recent.back().first;
    if (last - rows.recent.front().first < opts.settle_s)
        return false;
    double lowest = INFINITY, highest = -INFINITY;
    for (const auto &r : rows.recent)
        if (r.first >= last - opts.settle_s) {
            lowest = std::min(lowest, r.second);
            highest = std::max(highest, r.second);
        }
    return highest - lowest <= opts.settle_ph;
}

// One line of the input, however long; false at its end.
bool read_line(std::string *line)
{
    line->clear();
    char piece[256];
    while (fgets(piece, sizeof piece, stdin) != nullptr) {
        if (line->size() <= LONGEST_BURETTE_ANSWER + 1)
            *line += piece;
        if (strchr(piece, '\n') != nullptr)
            return true;
    }
    return !line->empty();
}

// A titration by hand through the simulated meter: the volume entered is
// written where the simulator reads it (its --volume-file), named by
// VANTREL_SIMULATED_VOLUME, so that the sample follows the typed volume.
void tell_simulator(double ml)
{
    const char *path = getenv("VANTREL_SIMULATED_VOLUME");
    if (path == nullptr || *path == '\0')
        return;
    FILE *f = fopen(path, "w");
    bool written = f != nullptr && fprintf(f, "%.4f\n", ml) > 0;
    if (f != nullptr && fclose(f) != 0)
        written = false;
    if (!written)
        fprintf(stderr, "vantrel: cannot tell the simulated meter the volume in %s: %s\n", path, strerror(errno));
}

// The next volume from the user, or false when the titration is over. A
// stop signal is let through while the prompt waits, and ends it.
bool next_volume(sampling_loop &loop, double *ml, double step)
{
    sampling_loop::signals_open open(loop.stops());
    std::string line;
    for (;;) {
        fprintf(stderr, "Added %.2f mL. Add titrant, then Enter for +%g mL, or type the volume added in all (mL); q ends: ",
                *ml, step);
        if (loop.stop_requested() || !read_line(&line) || loop.stop_requested()) {
            fputc('\n', stderr);
            return false;
        }
        double volume = 0.0;
        answer_kind kind = parse_burette_answer(line, &volume);
        if (kind == answer_kind::finish)
            return false;
        if (kind == answer_kind::step)
            volume = *ml + step;
        std::string refusal = kind == answer_kind::too_long || kind == answer_kind::unclear
                                  ? burette_unclear(kind)
                                  : burette_refusal(volume, *ml, opts.burette_ml);
        if (!refusal.empty()) {
            fprintf(stderr, "vantrel: %s\n", refusal.c_str());
            continue;
        }
        *ml = volume;
        tell_simulator(volume);
        return true;
    }
}

run_outcome titrate(sampling_loop &loop, titration_sink &rows, bool quiet)
{
    if (opts.rate_ml_per_minute > 0.0) {
        if (!quiet)
            fprintf(stderr, "vantrel: titrant at %.3g mL/min; Ctrl-C ends the titration\n",
                    opts.rate_ml_per_minute);
        return run_samples(loop, opts.count, [](sampling_loop &, const sample &) { return true; });
    }
    if (!quiet)
        fprintf(stderr, "vantrel: the sample before any titrant\n");
    tell_simulator(0.0);
    if (!opts.settle)
        return run_samples(loop, 0,
                           [&rows](sampling_loop &l, const sample &) { return next_volume(l, &rows.ml, opts.step_ml); });
    // Each addition's readings are held until they settle (or the wait
    // times out); then the last is written, and the prompt comes.
    rows.holding = true;
    double since = -1.0;
    std::string unwritten;
    run_outcome outcome = run_samples(loop, 0, [&rows, &since, &unwritten](sampling_loop &l, const sample &s) {
        double now = s.readings[0].seconds;
        if (since < 0.0)
            since = now;
        if (!settled(rows) && now - since < opts.settle_timeout_s)
            return true;
        if (!settled(rows))
            fprintf(stderr, "vantrel: the pH did not settle within %.0f s: its last reading taken\n",
                    opts.settle_timeout_s);
        if (!rows.commit(&unwritten))
            return false;
        since = -1.0;
        return next_volume(l, &rows.ml, opts.step_ml);
    });
    // The reading held when the titration ended (Ctrl-C, the end of input).
    if (unwritten.empty() && !rows.commit(&unwritten))
        outcome.failed = true;
    if (!unwritten.empty()) {
        outcome.failed = true;
        outcome.code = EXIT_OUTPUT;
        outcome.why = unwritten;
    }
    return outcome;
}

// The titration's end to the broker, and what waits sent while it is
// there (the CSV has every reading either way); answers EXIT_DONE or the
// exit code after saying why.
int end_publication(broker_feed &feed, const titration_sink &rows, bool quiet)
{
    std::string why;
    if (!feed.titration(
            titration_message(rows.series.points(), csv_point(rows.last).ml,
                              rows.ended_at.empty() ? rows.last.time : rows.ended_at, true,
                              analysis_so_far(rows.series)),
            &why))
        return refuse(why, feed.failure_code());
    return feed.end(DRAIN_MS, quiet, recorder.options().db);
}

int run(const invocation &call)
{
    bool quiet = call.common.quiet;
    publisher_options settings;
    bool publishing = !opts.broker.broker.empty();
    if (publishing)
        if (int code = publisher_settings(opts.broker, recorder.options().bench, &settings); code != EXIT_DONE)
            return code;
    if (int code = recorder.open(call.common.port, quiet,
                                  {opts.csv_path, analysis.plot_path, TITRATION_CSV_HEADER, opts.outputs});
        code != EXIT_DONE)
        return code;
    recorder.take_celsius(analysis.celsius);
    output_file &csv = recorder.csv(), &png = recorder.plot();
    titration_sink rows(&csv, quiet);
    recorder.set_volume([&rows](const sample &s, double *ml) { return volume_at(s, rows.ml, ml); });
    recorder.add_sink(&rows);
    broker_feed feed(recorder.options().bench, QUEUE_LIMIT);
    if (publishing) {
        int64_t left_before = 0;
        if (int code = feed.start(settings, recorder, &left_before); code != EXIT_DONE)
            return code;
        if (!quiet)
            fprintf(stderr, "vantrel: publishing the titration of bench %s of lab %s to %s\n",
                    settings.bench.c_str(), settings.lab.c_str(), show_broker(settings.url).c_str());
        recorder.add_sink(feed.samples());
        rows.feed = &feed;
    }
    run_outcome outcome =
        recorder.run(*call.lib, [&rows, quiet](sampling_loop &loop) { return titrate(loop, rows, quiet); });
    if (int code = recorder.finish(outcome, "reading"); code != EXIT_DONE)
        return code;
    // A publication that failed at the end leaves the store and the report
    // their part, and its code is the run's.
    int published = publishing ? end_publication(feed, rows, quiet) : EXIT_DONE;
    long taken = csv.rows();
    if (!quiet)
        fprintf(stderr, "vantrel: %ld %s in %s%s\n", taken, taken == 1 ? "reading" : "readings",
                opts.csv_path.c_str(),
                rows.series.without_ph() > 0
                    ? (", " + std::to_string(rows.series.without_ph()) + " without a pH value").c_str()
                    : "");
    // In the store: the analysis when there is something to analyse, and
    // the session's end either way.
    const std::vector<titration_point> &points = rows.series.points();
    if (!points.empty())
        if (int stored = store_titration(points, rows.series.celsius_mean()); stored != EXIT_DONE)
            return stored;
    if (int ended = recorder.end(); ended != EXIT_DONE)
        return ended;
    if (points.empty()) {
        png.discard();
        fprintf(stderr, "vantrel: the meter gave no pH value: nothing to analyse\n");
        return EXIT_NO_VALUE;
    }
    csv_titration read;
    read.runs.push_back({"", points, rows.series.celsius_mean()});
    if (int reported = report_titration(read, analysis, quiet, line_read(call.common.port), &png);
        reported != EXIT_DONE)
        return reported;
    if (int missing = recorder.say_missing(); missing != EXIT_DONE)
        return missing;
    return published;
}

}  // namespace

extern const command_row titrate_command = {
    "titrate", "a titration: pH against the volume added, to its equivalence points", add_options, needs::meter,
    run};
