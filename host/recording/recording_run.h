// The recording of every command that samples the meter for a while (log,
// titrate, serve, publish). One run owns the order, so that no command
// repeats it: the outputs checked (none the same file as another, or as
// the record store), the store opened and its session begun, the CSV and
// the plot opened (a refusal there gives the session back), the reader of
// the meter built, the store's sink added first, so that the store holds
// every sample the CSV has, then the command's own sinks; during the run
// a line on the terminal when the meter stops answering and when it
// answers again; after the run the rows finished, the session ended, and
// the one exit code chosen. A command adds only its sinks and what it does
// between samples.
#pragma once

#include "driver.h"
#include "recording/outputs.h"
#include "recording/records.h"
#include "recording/sampling.h"
#include "recording/silence.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

// The CSV and the plot of a run; an empty path: none.
struct run_files {
    std::string csv, plot;
    std::string header;     // the CSV's first line
    output_choice choice;   // --force, --append
};

class recording_run {
public:
    // KIND: the session's kind in the store ("log", "titrate", ...).
    explicit recording_run(std::string kind);
    recording_run(const recording_run &) = delete;
    recording_run &operator=(const recording_run &) = delete;

    // --db, --sample, --group, --note and --bench; with CALIBRATED also
    // --calibrated and --max-age.
    void add_options(CLI::App &command, bool calibrated);
    // The options as given, for a command that checks them itself.
    const record_options &options() const { return options_; }

    // Before the first reading: the files checked, the store's session
    // begun, the CSV and the plot opened, in that order, on the line PORT
    // reads. Answers EXIT_DONE, or the exit code after saying why.
    int open(const std::string &port, bool quiet, const run_files &files);
    output_file &csv() { return csv_; }
    output_file &plot() { return plot_; }
    // The store of the run (null without --db) and its session, for what a
    // command keeps beside its samples (publish's outbox, serve's titrations).
    recording &record() { return record_; }

    // When the command cannot go on before its first sample: the session
    // and a CSV made taken back; says WHY and answers CODE.
    int give_back(const std::string &why, int code);

    // For a titration: each sample's volume as the store keeps it; false
    // for a sample past the titration's end, which is kept nowhere.
    using volume_of = std::function<bool(const sample &s, double *ml)>;
    void set_volume(volume_of volume) { volume_ = std::move(volume); }

    // A sink of the command's, after the store's, in the order added.
    void add_sink(sample_sink *sink) { sinks_.push_back(sink); }

    // The sampling loop over the meter's three channels with the sinks,
    // BODY run inside it (it decides what comes between samples).
    using run_body = std::function<run_outcome(sampling_loop &loop)>;
    run_outcome run(const driver &lib, const run_body &body);

    // After the run: the CSV closed with its rows whole (a failure said
    // with the rows on disk), the plot dropped after a failure, and on a
    // failure the session ended too (unless the store is what failed).
    // Answers EXIT_DONE, or the failure's one exit code after saying why:
    // the store's, the meter's (EXIT_METER_BUSY), a row's (EXIT_OUTPUT), a
    // sink's own. ROW_NAME: "sample", "reading".
    int finish(const run_outcome &taken, const char *row_name);
    // The session's end after a run that went well; answers as finish.
    int end();

    // After a run that went well: EXIT_NO_VALUE when not a single reading
    // gave a value, EXIT_METER_SILENT when the meter did not answer for a
    // while (the rows and the store keep those readings without a value),
    // else EXIT_DONE.
    int missing_code() const;
    // Says what missing_code found in one sentence (THEN: what a run
    // without a single value leaves undone, ", so there is nothing to
    // plot") and answers it; says nothing for EXIT_DONE.
    int say_missing(const std::string &then = "") const;
    // The whiles the meter did not answer, for the plot.
    const std::vector<silent_span> &silences() const { return silence_.spans(); }

    // The titration's analysis kept with the session (nothing without a
    // store); answers EXIT_DONE or the store's exit code after saying why.
    int save_titration(const stored_titration &titration);

    // The sample's temperature as told, over the meter's (NaN: the meter's).
    void take_celsius(double celsius) { record_.celsius = celsius; }

    // With --calibrated: the pH from the sample's mV and °C, NaN without;
    // and the same for the terminal ("  calibrated pH 4.006", or empty).
    double calibrated_ph(const sample &s) const { return calibrated_ph_of(record_, s); }
    std::string calibrated_note(const sample &s) const { return calibrated_words(record_, s); }

private:
    class to_store;

    const std::string kind_;
    record_options options_;
    recording record_;
    output_file csv_, plot_;
    volume_of volume_;
    std::vector<sample_sink *> sinks_;
    silence_watch silence_;
    int store_code_ = 0;  // the store's exit code once it failed
};
