// titrate: a titration read from the meter, the volume from a steady rate
// or entered by hand after each addition, written to CSV as it comes, and
// its summary at the end.
#include "commands/command.h"
#include "display.h"
#include "outputs.h"
#include "titration_report.h"

#include "chemistry/chemistry.h"
#include "common/exit_codes.h"
#include "common/options.h"
#include "common/sampling.h"
#ifdef VANTREL_FRONTENDS
#include "records.h"
#endif

#include "vantrel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

struct titrate_options {
    double rate_ml_per_minute = 0.0;  // 0: volumes entered by hand
    double step_ml = 0.5;
    double max_ml = 0.0;              // with a rate: stop past this volume (0: until interrupted)
    int count = 0;                    // with a rate: stop after this many readings (0: until interrupted)
    std::string csv_path = "vantrel-titration.csv";
    output_choice outputs;            // --force, --append
};

titrate_options opts;
analysis_options analysis;

#ifdef VANTREL_FRONTENDS
// --db and the session's metadata, --calibrated: the record store.
record_options records;
recording record;
std::string calibrated(const sample &s) { return calibrated_words(record, s); }

std::string json_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The titration's analysis with the options it used, into the store.
int store_titration(const std::vector<titration_point> &points)
{
    if (record.store == nullptr)
        return EXIT_DONE;
    titration_summary summary = analyse_titration(points, {analysis.sample_ml, analysis.titrant_molar});
    stored_titration t;
    t.options_json = "{\"sample_ml\": " + json_number(analysis.sample_ml) +
                     ", \"titrant_molar\": " + json_number(analysis.titrant_molar) +
                     ", \"rate_ml_per_minute\": " + json_number(opts.rate_ml_per_minute > 0 ? opts.rate_ml_per_minute : NAN) +
                     ", \"step_ml\": " + json_number(opts.rate_ml_per_minute > 0 ? NAN : opts.step_ml) +
                     ", \"max_ml\": " + json_number(opts.max_ml > 0 ? opts.max_ml : NAN) + "}";
    t.analysis_json = summary_json(summary);
    t.equivalences = int(summary.equivalences.size());
    bool found = !summary.equivalences.empty();
    t.equivalence_ml = found ? summary.equivalences[0].ml : NAN;
    t.equivalence_ph = found ? summary.equivalences[0].ph : NAN;
    t.pka = found ? summary.equivalences[0].half_ph : NAN;
    t.analyte_molar = summary.analyte_molar;
    store_status why;
    if (!record.store->save_titration(record.session, t, &why))
        return store_failed(why);
    return EXIT_DONE;
}
#else
std::string calibrated(const sample &) { return ""; }
int store_titration(const std::vector<titration_point> &) { return EXIT_DONE; }
#endif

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
    takes_text(command.add_option("-o,--csv", opts.csv_path, "CSV file to write")->capture_default_str(), "FILE.csv",
               "the CSV file to write");
    add_analysis_options(command, analysis);
    add_output_options(command, opts.outputs, true);
#ifdef VANTREL_FRONTENDS
    add_record_options(&command, &records);
    add_calibrated_options(&command, &records);
#endif
}

// Each sample as a row of the titration: its volume, the CSV row, the point
// for the analysis and a line on the terminal. The time of the row is when
// its pH reading began.
class titration_sink : public sample_sink {
public:
    titration_sink(output_file *csv, bool quiet) : csv_(csv), quiet_(quiet) {}

    double ml = 0.0;  // by hand: the volume added in all, as entered
    std::vector<titration_point> points;
    size_t failed = 0;
    bool csv_failed = false;
    int store_code = EXIT_DONE;  // the exit code of a store that failed

    sink_answer take(const sample &s, std::string *why) override
    {
        titration_row row;
        row.time = s.readings[0].time;
        row.seconds = s.readings[0].seconds;
        row.ph = s.readings[0].value;
        row.millivolts = s.readings[1].value;
        row.celsius = s.readings[2].value;
        row.ml = ml;
        if (opts.rate_ml_per_minute > 0.0) {
            row.ml = opts.rate_ml_per_minute * row.seconds / 60.0;
            if (opts.max_ml > 0.0 && row.ml > opts.max_ml)
                return sink_answer::enough;
        }
#ifdef VANTREL_FRONTENDS
        // Stored before its CSV row, as log does.
        if (!record_sample(record, s, row.ml, &store_code, why))
            return sink_answer::failed;
#endif
        // The first row that does not reach the disk whole ends the titration.
        if (!csv_->write_row(titration_csv_row(row), why)) {
            csv_failed = true;
            return sink_answer::failed;
        }
        if (row.ph == VANTREL_NO_VALUE)
            failed++;
        else
            points.push_back(csv_point(row));
        if (!quiet_)
            fprintf(stderr, "%8.2f mL  pH %-7s %6s mV  %4s °C%s\n", row.ml, show_reading(row.ph).c_str(),
                    show_reading(row.millivolts).c_str(), show_reading(row.celsius).c_str(), calibrated(s).c_str());
        return sink_answer::more;
    }

private:
    output_file *csv_;
    bool quiet_;
};

enum class answer_kind { step, volume, finish, unclear };

// Enter: one more step; a number: the volume added in all; q or the end
// of the input: done.
answer_kind parse_answer(const char *line, double *volume)
{
    std::string text(line);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return answer_kind::step;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text == "q" || text == "quit" || text == "end")
        return answer_kind::finish;
    char *end = nullptr;
    *volume = strtod(text.c_str(), &end);
    if (*end != '\0' || !(*volume >= 0.0) || *volume > 1e6)
        return answer_kind::unclear;
    return answer_kind::volume;
}

// The next volume from the user, or false when the titration is over. A
// stop signal is let through while the prompt waits, and ends it.
bool next_volume(sampling_loop &loop, double *ml, double step)
{
    sampling_loop::signals_open open(loop);
    char line[256];
    for (;;) {
        fprintf(stderr, "Added %.2f mL. Add titrant, then Enter for +%g mL, or type the volume added in all (mL); q ends: ",
                *ml, step);
        if (loop.stop_requested() || fgets(line, sizeof line, stdin) == nullptr || loop.stop_requested()) {
            fputc('\n', stderr);
            return false;
        }
        double volume = 0.0;
        switch (parse_answer(line, &volume)) {
        case answer_kind::step: *ml += step; return true;
        case answer_kind::volume: *ml = volume; return true;
        case answer_kind::finish: return false;
        case answer_kind::unclear: fprintf(stderr, "vantrel: a volume in mL, please (such as 12.5)\n"); break;
        }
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
    return run_samples(loop, 0,
                       [&rows](sampling_loop &l, const sample &) { return next_volume(l, &rows.ml, opts.step_ml); });
}

int run(const invocation &call)
{
    bool quiet = call.common.quiet;
    series_files files = {opts.csv_path, analysis.plot_path, ""};
#ifdef VANTREL_FRONTENDS
    files.store = records.db;
#endif
    if (int refused = check_series_files(files))
        return refused;
#ifdef VANTREL_FRONTENDS
    // The store before the CSV: a store refused or held leaves no CSV
    // behind, and a CSV refused takes the session back.
    if (int code = open_recording(records, quiet, &record); code != EXIT_DONE)
        return code;
    if (int code = begin_recording(records, "titrate", call.common.port, &record); code != EXIT_DONE)
        return code;
#endif
    output_file csv, png;
    if (int code = open_series_files(files, opts.outputs, TITRATION_CSV_HEADER, &csv, &png)) {
#ifdef VANTREL_FRONTENDS
        abandon_recording(&record);
#endif
        return code;
    }
    titration_sink rows(&csv, quiet);
    run_outcome outcome;
    {
        const driver &lib = *call.lib;
        sampling_loop loop([&lib](int32_t channel) { return read_channel(lib, reading_form::native, channel); });
        loop.add_sink(&rows);
        outcome = titrate(loop, rows, quiet);
    }
    if (outcome.failed && rows.store_code != EXIT_DONE) {
        std::string ignored;
        csv.close(&ignored);
        fprintf(stderr, "vantrel: %s\n", outcome.why.c_str());
        return rows.store_code;
    }
    if (!finish_rows(&csv, rows.csv_failed, outcome.why, "reading"))
        return EXIT_OUTPUT;
    long taken = csv.rows();
    if (!quiet)
        fprintf(stderr, "vantrel: %ld %s in %s%s\n", taken, taken == 1 ? "reading" : "readings",
                opts.csv_path.c_str(),
                rows.failed > 0 ? (", " + std::to_string(rows.failed) + " without a pH value").c_str() : "");
    // In the store: the analysis when there is something to analyse, and
    // the session's end either way.
    if (!rows.points.empty())
        if (int stored = store_titration(rows.points); stored != EXIT_DONE)
            return stored;
#ifdef VANTREL_FRONTENDS
    if (int ended = end_recording(&record); ended != EXIT_DONE)
        return ended;
#endif
    if (rows.points.empty()) {
        png.discard();
        fprintf(stderr, "vantrel: the meter gave no pH value: nothing to analyse\n");
        return EXIT_NO_VALUE;
    }
    return report_titration(rows.points, analysis, quiet, line_read(call.common.port), &png);
}

}  // namespace

extern const command_row titrate_command = {
    "titrate", "a titration: pH against the volume added, to its equivalence points", add_options, needs::meter,
    run};
