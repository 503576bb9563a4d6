/*
 * Turns command options into an open store, a session and stored rows, and store failures into one
 * printed line with an exit code. A recording passes through open_recording, begin_recording,
 * record_sample for each sample and end_recording, or abandon_recording when the run cannot start.
 * They share the recording struct, where a null store means nothing is recorded and calibration 0
 * means no calibrated pH. The reading commands take a separate path through open_records_to_read.
 */
#include "recording/records.h"

#include "display.h"

#include "util/options.h"
#include "util/exit_codes.h"
#include "util/json_text.h"
#include "util/output_file.h"
#include "util/printable.h"
#include "util/time_format.h"
#include "chemistry/chemistry.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string computer_name()
{
    // The buffer starts as zeros and gethostname is given one byte less than its size, so a name
    // cut short still ends in a null byte.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

// Seconds since an ISO 8601 UTC time as the store writes it, or NaN.
double age_seconds(const std::string &utc)
{
    // The difference is in whole seconds of the wall clock, so it shifts if the computer's clock
    // is set.
    int64_t saved = 0;
    if (!utc_seconds_of(utc, &saved))
        return NAN;
    return static_cast<double>(wall_clock_now().seconds - saved);
}

// How long a writer waits for another: VANTREL_DB_WAIT seconds, else the
// store's default.
int busy_ms()
{
    const char *wait = getenv("VANTREL_DB_WAIT");
    char *end = nullptr;
    double seconds = wait == nullptr ? NAN : strtod(wait, &end);
    // The whole text must be a number from 0 to 3600, else the default holds: "2.5" gives 2500 ms,
    // while "5s" leaves a character over and is refused. The negated comparison also turns away
    // NaN, and the upper limit keeps the product at 3600000, well within an int.
    if (wait == nullptr || end == wait || *end != '\0' || !(seconds >= 0.0) || seconds > 3600.0)
        return STORE_BUSY_MS;
    return int(seconds * 1000.0);
}

std::string db_default()
{
    const char *named = getenv("VANTREL_DB");
    return named == nullptr ? "" : named;
}

}  // namespace

void add_db_option(CLI::App *command, record_options *options)
{
    // The default is in place before the option is bound, so a --db on the command line overwrites
    // it and a missing one leaves the environment's value, or empty for no store.
    options->db = db_default();
    command->add_option("--db", options->db, "the record store, an SQLite file (default: $VANTREL_DB)")
        ->type_name("FILE");
}

void add_record_options(CLI::App *command, record_options *options)
{
    add_db_option(command, options);
    command->add_option("--sample", options->sample, "what is measured, for the record")->type_name("TEXT");
    command->add_option("--group", options->group, "the class or group, for the record")->type_name("TEXT");
    command->add_option("--note", options->note, "a note for the record")->type_name("TEXT");
    add_bench_option(command, options);
}

void add_bench_option(CLI::App *command, record_options *options)
{
    // Set before parsing for the same reason as the --db default. The name also picks the
    // calibration in open_recording, so a computer renamed since then needs --bench to find its
    // old one.
    options->bench = computer_name();
    command->add_option("--bench", options->bench,
                        "the bench, for the record and its calibration (default: this computer's name)")
        ->type_name("NAME");
}

void add_calibrated_options(CLI::App *command, record_options *options)
{
    command->add_flag("--calibrated", options->calibrated,
                      "also the pH from the mV with the bench's latest calibration saved in the store");
    takes_number(command->add_option("--max-age", options->max_age_hours,
                                     "hours after which a calibration is old enough for a warning")
                     ->capture_default_str(),
                 "HOURS", ABOVE_ZERO, "hours after which a calibration is old");
}

int store_exit_code(const store_status &why)
{
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new fault. The return below it catches a value outside the enumeration.
    switch (why.fault) {
    case store_fault::none: return EXIT_DONE;
    case store_fault::not_ours: return EXIT_STORE_NOT_OURS;
    case store_fault::newer: return EXIT_STORE_NEWER;
    case store_fault::cannot_write: return EXIT_STORE_UNWRITABLE;
    case store_fault::busy: return EXIT_STORE_BUSY;
    case store_fault::full: return EXIT_STORE_FULL;
    case store_fault::missing: return EXIT_INPUT;
    }
    return EXIT_STORE_UNWRITABLE;
}

int store_failed(const store_status &why)
{
    fprintf(stderr, "vantrel: %s\n", why.sentence.c_str());
    return store_exit_code(why);
}

int open_recording(const record_options &options, bool quiet, recording *out)
{
    if (options.db.empty()) {
        // Without a store a plain run goes on unrecorded, but --calibrated has nowhere to look up
        // its calibration and is a usage error.
        if (options.calibrated) {
            fprintf(stderr, "vantrel: --calibrated needs the record store that holds the calibration "
                            "(--db FILE or VANTREL_DB)\n");
            return EXIT_USAGE;
        }
        return EXIT_DONE;
    }
    store_status why;
    out->store = record_store::open(options.db, &why, busy_ms());
    if (out->store == nullptr)
        return store_failed(why);
    if (!options.calibrated)
        return EXIT_DONE;
    stored_calibration c;
    if (!out->store->latest_calibration(options.bench, &c, &why)) {
        // Just the missing case gets a new sentence, naming the bench and the command that saves a
        // calibration. Other faults keep the store's own words, and the exit code still follows
        // the fault.
        if (why.fault == store_fault::missing)
            why.sentence = options.db + " holds no saved calibration of bench " + printable_text(options.bench) +
                           " (vantrel electrode --bench " + printable_text(options.bench) + " --save stores one)";
        return store_failed(why);
    }
    // The figures are copied once, so a calibration saved during the run does not change its pH
    // values. A nonzero id is what switches calibrated_ph_of on.
    out->calibration = c.id;
    out->slope_percent = c.slope_percent;
    out->offset_mv = c.offset_mv;
    if (!quiet)
        fprintf(stderr, "vantrel: calibrated pH with calibration %lld of bench %s, saved %s (slope %.1f %%, "
                        "offset %+.1f mV)\n",
                static_cast<long long>(c.id), printable_text(c.bench).c_str(), c.saved.c_str(), c.slope_percent,
                c.offset_mv);
    double age = age_seconds(c.saved);
    // The limit is in hours and the age in seconds: 24 hours allow 86400 s. The comparison is
    // negated so that a saved time that could not be read, whose age is NaN, warns as well. It is
    // a warning alone; the recording goes on.
    if (!(age <= options.max_age_hours * 3600.0))
        fprintf(stderr, "vantrel: warning: calibration %lld is %.0f hours old, older than --max-age %g; "
                        "check the electrode again (vantrel electrode --save)\n",
                static_cast<long long>(c.id), age / 3600.0, options.max_age_hours);
    return EXIT_DONE;
}

session_info recording_info(const record_options &options, const std::string &kind, const std::string &port,
                            const recording &r)
{
    // The values fill session_info by position, so their order must follow its fields; several are
    // strings, and a swap would compile.
    return {kind, options.bench, line_read(port), options.sample, options.group, options.note, r.calibration};
}

int begin_recording(const record_options &options, const std::string &kind, const std::string &port,
                    recording *out)
{
    // The calibration must already be in *out, because recording_info copies its id into the
    // session. That is why open_recording comes first.
    if (out->store == nullptr)
        return EXIT_DONE;
    store_status why;
    if (!out->store->begin_session(recording_info(options, kind, port, *out), &out->session, &why))
        return store_failed(why);
    return EXIT_DONE;
}

int start_recording(const record_options &options, const std::string &kind, const std::string &port, bool quiet,
                    recording *out)
{
    if (int code = open_recording(options, quiet, out); code != EXIT_DONE)
        return code;
    return begin_recording(options, kind, port, out);
}

int end_recording(recording *r)
{
    if (r->store == nullptr)
        return EXIT_DONE;
    store_status why;
    if (!r->store->end_session(r->session, &why))
        return store_failed(why);
    return EXIT_DONE;
}

void abandon_recording(recording *r)
{
    store_status why;
    // A session of 0 was never begun and is left alone. A failed discard is printed but not
    // answered, since the caller is already returning its own error. Clearing the session
    // afterwards makes a second call harmless.
    if (r->store != nullptr && r->session != 0 && !r->store->discard_session(r->session, &why))
        fprintf(stderr, "vantrel: %s\n", why.sentence.c_str());
    r->session = 0;
}

double calibrated_ph_of(const recording &r, const sample &s)
{
    // Reading 1 is the potential in mV and reading 2 the temperature. A told temperature replaces
    // the meter's, so a sample whose temperature reading gave nothing still gets its pH; a missing
    // potential always gives NaN.
    bool told = std::isfinite(r.celsius);
    if (r.calibration == 0 || !has_value(s.readings[1]) || (!told && !has_value(s.readings[2])))
        return NAN;
    return calibrated_ph(s.readings[1].value, told ? r.celsius : s.readings[2].value, {r.slope_percent, r.offset_mv});
}

std::string calibrated_words(const recording &r, const sample &s)
{
    if (r.calibration == 0)
        return "";
    double ph = calibrated_ph_of(r, s);
    char text[48];
    // The text without a value has no conversion in it, and snprintf then ignores the extra
    // argument. A pH of 4.0061 gives "  calibrated pH 4.006".
    snprintf(text, sizeof text, std::isnan(ph) ? "  calibrated pH none" : "  calibrated pH %.3f", ph);
    return text;
}

bool record_sample(recording &r, const sample &s, double ml, int *code, std::string *why)
{
    // No store counts as success, so callers need no test of their own; *code and *why stay
    // untouched.
    if (r.store == nullptr)
        return true;
    stored_sample row;
    row.seq = s.number;
    row.ml = ml;
    for (int c = 0; c < STORED_CHANNELS; c++) {
        const timed_reading &reading = s.readings[c];
        // The library's marker for no value becomes NaN here, so it cannot pass for a measured
        // number in the store. The reading's time and seconds are kept either way.
        row.readings[c] = {has_value(reading) ? reading.value : NAN, reading.time, reading.seconds};
    }
    row.calibrated_ph = calibrated_ph_of(r, s);
    store_status failure;
    if (r.store->add_sample(r.session, row, &failure))
        return true;
    *code = store_exit_code(failure);
    *why = failure.sentence;
    return false;
}

stored_titration titration_record(const std::vector<titration_point> &points, const analysis_request &request,
                                  const std::string &method, const titration_run &run)
{
    titration_report r = analyse_report(points, request);
    stored_titration t;
    t.options_json = "{\"sample_ml\": " + json_number(request.sample_ml) +
                     ", \"titrant_molar\": " + json_number(request.titrant_molar) +
                     ", \"rate_ml_per_minute\": " + json_number(run.rate_ml_per_minute) +
                     ", \"step_ml\": " + json_number(run.step_ml) + ", \"max_ml\": " + json_number(run.max_ml) +
                     ", \"protons\": " + std::to_string(request.protons) + ", \"method\": \"" + method + "\"}";
    t.analysis_json = report_json(r, request) + "\n";  // as analyze --json prints it
    t.equivalences = int(r.equivalence_ml.size());
    // The lists may be empty when the analysis finds nothing, and their first elements must not be
    // read then. The pKa list is tested by itself, as it can be empty when an equivalence point
    // was found.
    bool found = !r.equivalence_ml.empty();
    t.equivalence_ml = found ? r.equivalence_ml[0] : NAN;
    t.equivalence_ph = found ? r.equivalence_ph[0] : NAN;
    t.pka = r.pka.empty() ? NAN : r.pka[0];
    t.analyte_molar = r.analyte_molar;
    return t;
}

sink_answer store_sink::take(const sample &s, std::string *why)
{
    // NaN marks a sample without a volume. A failure leaves its exit code in code_, which code()
    // hands out after the run.
    return record_sample(recording_, s, NAN, &code_, why) ? sink_answer::more : sink_answer::failed;
}

int open_records_to_read(const record_options &options, std::unique_ptr<record_store> *out)
{
    if (options.db.empty()) {
        fprintf(stderr, "vantrel: which record store? --db FILE, or VANTREL_DB\n");
        return EXIT_USAGE;
    }
    store_status why;
    *out = record_store::open_to_read(options.db, &why, busy_ms());
    return *out == nullptr ? store_failed(why) : EXIT_DONE;
}

int sessions_since(const record_options &options, const std::string &since, std::unique_ptr<record_store> *store,
                   std::vector<stored_session> *sessions)
{
    // The date is checked before the store is opened, so a mistyped one is answered as a usage
    // error even if the store is missing or busy.
    if (!since.empty() && !is_since_date(since)) {
        fprintf(stderr, "vantrel: --since takes a date, YYYY-MM-DD (or YYYY-MM-DDTHH:MM)\n");
        return EXIT_USAGE;
    }
    int code = open_records_to_read(options, store);
    if (code != EXIT_DONE)
        return code;
    store_status why;
    return (*store)->sessions(since, sessions, &why) ? EXIT_DONE : store_failed(why);
}

bool is_since_date(const std::string &text)
{
    // A d stands for one digit and other characters for themselves: "2024-05-01T08:30" has 16
    // characters and fits the second shape.
    const char *shapes[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
    for (const char *shape : shapes) {
        std::string s = shape;
        if (s.size() != text.size())
            continue;
        bool fits = true;
        // Equal lengths, tested above, keep text[i] in range. The unsigned cast needs one
        // comparison for both ends: a character below '0' gives a negative difference that wraps
        // to a huge number.
        for (size_t i = 0; i < s.size() && fits; i++)
            fits = s[i] == 'd' ? unsigned(text[i] - '0') < 10U : text[i] == s[i];
        if (fits)
            return true;
    }
    return false;
}
