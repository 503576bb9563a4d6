// electrode: the electrode put in each buffer in turn, Enter when it is in;
// the temperature read once, then the potential a few times, averaged.
#include "commands/command.h"

#include "chemistry/chemistry.h"
#include "util/exit_codes.h"
#include "util/options.h"
#include "recording/records.h"

#include <cmath>
#include <cstdio>

namespace {

// Walks the user through a check of the electrode at the terminal. run validates the buffers and
// opens the store before any prompt, then alternates wait_for_enter and read_buffer to collect one
// averaged reading per buffer. fit_electrode turns those readings into a slope, an offset and a
// verdict, which go to stdout, while prompts and notes go to stderr. When a store is open,
// store_check records the result last. The options live in file-scope variables that add_options
// binds to the parser, so they hold the user's values only after the parse.
struct electrode_options {
    std::vector<double> buffers = {4.01, 7.00, 10.01};
    std::string buffer_set = DEFAULT_BUFFER_SET.name;
    int readings = 3;  // potential readings averaged in each buffer
    bool uncorrected = false;  // a buffer in no table taken at its label
};

electrode_options opts;

// --db and the session's metadata; --save: the check as the calibration.
record_options records;
bool save = false;

// A poor verdict leaves the switch for the last return, so a value outside the enumeration would
// also read "poor". The word is what the stored check keeps as its verdict.
const char *verdict_name(electrode_verdict verdict)
{
    switch (verdict) {
    case electrode_verdict::good: return "good";
    case electrode_verdict::usable: return "usable";
    case electrode_verdict::poor: break;
    }
    return "poor";
}

// The check into the store, and with --save as the calibration in force,
// unless the electrode is poor: later --calibrated readings must not rest
// on an electrode judged unusable, so the calibration in force stays the
// one before.
int store_check(recording &record, const std::vector<buffer_reading> &readings, const electrode_health &health,
                const buffer_set &set, const std::string &port, bool quiet)
{
    bool poor = health.verdict == electrode_verdict::poor;
    // The session must be begun first, because save_check and save_calibration both file their
    // data under record.session.
    if (int code = begin_recording(records, "electrode", port, &record); code != EXIT_DONE)
        return code;
    stored_check check;
    // Each buffer is stored with its label and with the pH buffer_ph gives for the measured
    // temperature, so the values the check rests on can be read back without the tables.
    for (const buffer_reading &r : readings)
        check.buffers.push_back(
            {r.nominal_ph, buffer_ph(r.nominal_ph, r.celsius, set.label_celsius), r.millivolts, r.celsius});
    check.celsius = health.mean_celsius;
    check.slope_percent = health.slope_percent;
    check.slope_mv = health.slope_mv;
    check.offset_mv = health.offset_mv;
    check.verdict = verdict_name(health.verdict);
    store_status why;
    int64_t calibration = 0;
    // The operators short-circuit in order: the check is saved first, and the calibration only if
    // that succeeded, --save was given and the electrode is not poor. A failure of either returns
    // before end_recording.
    if (!record.store->save_check(record.session, check, &why) ||
        (save && !poor && !record.store->save_calibration(record.session, &calibration, &why)))
        return store_failed(why);
    if (int code = end_recording(&record); code != EXIT_DONE)
        return code;
    // The poor electrode's message ignores quiet, since the user asked for a save that did not
    // happen. In the other branch both formats share one argument list: with --save the first
    // number is the calibration, otherwise the session, and the shorter format leaves the last
    // argument unused.
    if (save && poor)
        fprintf(stderr, "vantrel: the check is recorded in %s (session %lld) but not saved as the calibration, "
                        "the electrode being poor: clean or replace it, then check it again with --save\n",
                records.db.c_str(), static_cast<long long>(record.session));
    else if (!quiet)
        fprintf(stderr, save ? "vantrel: saved in %s as calibration %lld (session %lld)\n"
                             : "vantrel: recorded in %s (session %lld)\n",
                records.db.c_str(), static_cast<long long>(save ? calibration : record.session),
                static_cast<long long>(record.session));
    return EXIT_DONE;
}

void add_options(CLI::App &command)
{
    takes_numbers(command.add_option("--buffers", opts.buffers, "the buffers' pH at 25 °C, in the order measured")
                      ->delimiter(',')
                      ->expected(2, 3)
                      ->default_str("4.01,7.00,10.01"),
                  "PH,PH[,PH]", PH_VALUE, "two or three", "the buffers' pH at 25 °C");
    takes_word(command.add_option("--buffer-set", opts.buffer_set,
                                  "the temperature, °C, technical buffers' labels give their pH at: 25 (most "
                                  "makers) or 20 (many European ones); primary standards' always at 25")
                   ->capture_default_str(),
               "SET", buffer_set_names());
    takes_number(command.add_option("--readings", opts.readings, "potential readings averaged in each buffer")
                     ->capture_default_str(),
                 "N", number_rule{1, 20, false, true}, "potential readings averaged in each buffer");
    command.add_flag("--uncorrected-buffer", opts.uncorrected,
                     "take a buffer in no table at its label's pH at every temperature");
    add_record_options(&command, &records);
    command.add_flag("--save", save,
                     "save the slope and offset in the record store as the calibration for --calibrated "
                     "(not those of a poor electrode)");
}

// Spread of the potential readings in one buffer above which the electrode
// had not settled yet.
constexpr double SETTLED_SPREAD_MV = 2.0;

// False means stop: end of input, or a line whose first character is a lower-case q. Any other
// line goes on, an empty one included. At end of input the prompt's line is still open, hence the
// newline.
bool wait_for_enter(double nominal_ph)
{
    fprintf(stderr, "Rinse the electrode, put it in the pH %.2f buffer, then press Enter (q stops): ", nominal_ph);
    char line[256];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        fputc('\n', stderr);
        return false;
    }
    return line[0] != 'q';
}

// The buffer's reading, or false when the meter gave no value.
bool read_buffer(const driver &lib, double nominal_ph, int readings, buffer_reading *out)
{
    // One temperature, taken before the potentials, stands for the whole buffer.
    double celsius = read_channel(lib, reading_form::native, 2);
    // The infinities make the first potential replace both bounds.
    double sum = 0.0, lowest = INFINITY, highest = -INFINITY;
    int taken = 0;
    for (int i = 0; i < readings; i++) {
        double millivolts = read_channel(lib, reading_form::native, 1);
        // A missing potential is skipped, not retried, and the mean divides by those taken. With
        // three readings of 177.0, none and 178.0, sum is 355.0, taken is 2 and the mean is 177.5.
        if (millivolts == VANTREL_NO_VALUE)
            continue;
        sum += millivolts;
        lowest = std::fmin(lowest, millivolts);
        highest = std::fmax(highest, millivolts);
        taken++;
    }
    // One potential is enough, but the temperature is indispensable. When both are missing the
    // message names the temperature. *out is left unwritten on failure.
    if (celsius == VANTREL_NO_VALUE || taken == 0) {
        fprintf(stderr, "vantrel: the meter gave no %s in the pH %.2f buffer\n",
                celsius == VANTREL_NO_VALUE ? "temperature" : "potential", nominal_ph);
        return false;
    }
    *out = {nominal_ph, sum / taken, celsius};
    fprintf(stderr, "  %.1f mV at %.0f °C\n", out->millivolts, celsius);
    // This only warns; the reading is still used. Potentials of 175.0, 176.0 and 177.5 spread 2.5
    // mV and warn, while a spread of exactly 2.0 does not.
    if (highest - lowest > SETTLED_SPREAD_MV)
        fprintf(stderr, "vantrel: the potential moved by %.1f mV: the electrode had not settled; "
                        "wait longer before Enter\n", highest - lowest);
    return true;
}

// Compares each pair, so the order of the buffers does not matter. 4.01, 7.00 and 10.01 differ by
// 2.99, 6.00 and 3.01 and pass; 6.86 and 7.00 differ by 0.14 and fail. Over so small a step, a
// small error in potential would become a large one in the slope.
bool buffers_apart(const std::vector<double> &buffers)
{
    for (size_t i = 0; i < buffers.size(); i++)
        for (size_t j = i + 1; j < buffers.size(); j++)
            if (std::fabs(buffers[i] - buffers[j]) < 1.0)
                return false;
    return true;
}

// The labels the tables know, for a sentence.
std::string known_buffers()
{
    std::string list;
    for (double nominal : tabled_buffers()) {
        char text[16];
        snprintf(text, sizeof text, "%s%.2f", list.empty() ? "" : ", ", nominal);
        list += text;
    }
    return list;
}

int run(const invocation &call)
{
    const driver &lib = *call.lib;
    for (double nominal : opts.buffers) {
        // The finite test is needed for NaN, which would pass both range comparisons.
        if (!std::isfinite(nominal) || nominal < 0.0 || nominal > 14.0) {
            fprintf(stderr, "vantrel: a buffer's pH lies between 0 and 14, not %g\n", nominal);
            return EXIT_USAGE;
        }
        if (!buffer_in_tables(nominal) && !opts.uncorrected) {
            fprintf(stderr,
                    "vantrel: no temperature table for a pH %.2f buffer (tables: %s); "
                    "--uncorrected-buffer takes it at pH %.2f at every temperature\n",
                    nominal, known_buffers().c_str(), nominal);
            return EXIT_UNKNOWN_BUFFER;
        }
    }
    if (!buffers_apart(opts.buffers)) {
        fprintf(stderr, "vantrel: the buffers must lie a pH unit apart at least\n");
        return EXIT_USAGE;
    }
    // The store is checked before the first buffer, and kept open.
    recording checked;
    if (save && records.db.empty()) {
        fprintf(stderr, "vantrel: --save needs the record store to save into (--db FILE or VANTREL_DB)\n");
        return EXIT_USAGE;
    }
    if (int code = open_recording(records, call.common.quiet, &checked); code != EXIT_DONE)
        return code;
    std::vector<buffer_reading> readings;
    for (double nominal : opts.buffers) {
        // Stopping ends the loop, not the check: q at the third buffer still leaves two readings
        // to fit, q at the second leaves one and fails below.
        if (!wait_for_enter(nominal))
            break;
        buffer_reading r;
        if (!read_buffer(lib, nominal, opts.readings, &r))
            return EXIT_NO_VALUE;
        readings.push_back(r);
    }
    if (readings.size() < 2) {
        fprintf(stderr, "vantrel: two buffers at least are needed for the slope\n");
        return EXIT_NO_VALUE;
    }
    const buffer_set &set = buffer_set_named(opts.buffer_set);
    electrode_health health = fit_electrode(readings, set);
    // Printed before storing, so the user sees the result even if the store then fails.
    fputs(health_words(readings, health, set).c_str(), stdout);
    int verdict = health.verdict == electrode_verdict::poor ? EXIT_ELECTRODE_REPLACE : EXIT_DONE;
    if (checked.store != nullptr) {
        // A storage failure's code takes precedence over the verdict's.
        int stored = store_check(checked, readings, health, set, call.common.port, call.common.quiet);
        if (stored != EXIT_DONE)
            return stored;
    }
    return verdict;
}

}  // namespace

// needs::meter makes main load the library, which is why run may dereference call.lib.
extern const command_row electrode_command = {
    "electrode", "the electrode's slope and offset from calibration buffers", add_options, needs::meter, run};
