// The record store as the commands use it: the options every recording
// command shares (--db, --sample, --group, --note, --bench; --calibrated
// with --max-age), opening the store with a sentence and an exit code, and
// the samples of log and titrate as the store keeps them, and a titration's
// analysis as the store keeps it (titrate's, and those run from serve's page).
#pragma once

#include "store/record_store.h"

#include "chemistry/chemistry.h"
#include "recording/sampling.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

struct record_options {
    std::string db;             // empty: no store (the default is $VANTREL_DB)
    std::string sample, group, note;
    std::string bench;          // default: the computer's name
    bool calibrated = false;
    double max_age_hours = 24.0;
};

// --db, --sample, --group, --note and --bench on a command.
void add_record_options(CLI::App *command, record_options *options);
// --bench alone: the bench a calibration is looked up for (read).
void add_bench_option(CLI::App *command, record_options *options);
// --db alone, for the commands that only read the store.
void add_db_option(CLI::App *command, record_options *options);
// --calibrated and --max-age (they need --db or $VANTREL_DB): the
// calibration in force is the bench's (--bench) latest.
void add_calibrated_options(CLI::App *command, record_options *options);

// The exit code of a store's failure (30 to 34, 9 for a missing record).
int store_exit_code(const store_status &why);
// Says the failure in one line and answers its exit code.
int store_failed(const store_status &why);

// The session being recorded, when --db was given. Copies share the store:
// serve records each titration run from its page as a session of its own.
struct recording {
    std::shared_ptr<record_store> store;
    int64_t session = 0;
    int64_t calibration = 0;                    // in use, 0 for none
    double slope_percent = 0, offset_mv = 0;    // the calibration's, when in use
    double celsius = NAN;  // the sample's temperature as told (titrate --celsius); NaN: the meter's
};

// Opens the store named by the options (nothing when none is named); with
// --calibrated, finds the latest calibration, says which (unless quiet)
// and warns once when it is older than --max-age. Answers 0, or the exit
// code after saying why.
int open_recording(const record_options &options, bool quiet, recording *out);
// What a session of this kind records of itself: the options' texts, the
// calibration in use, and the device read: --port's, else the door's, else
// /dev/ttyS0.
session_info recording_info(const record_options &options, const std::string &kind, const std::string &port,
                            const recording &r);
// Then begins a session of this kind (nothing without a store).
int begin_recording(const record_options &options, const std::string &kind, const std::string &port,
                    recording *out);
// The session's end (its end time); answers 0 or the exit code.
int end_recording(recording *r);
// Takes back a session begun when the command cannot go on before its
// first sample (its CSV could not be opened).
void abandon_recording(recording *r);

// The pH from the sample's potential and temperature (the one told, else
// the meter's) with the calibration in use, NaN without one or without
// both values.
double calibrated_ph_of(const recording &r, const sample &s);
// The same for the terminal: "  calibrated pH 4.006", empty without a
// calibration in use.
std::string calibrated_words(const recording &r, const sample &s);

// Stores one sample of the session (its volume for a titration, else NaN),
// with its calibrated pH when a calibration is in use: one transaction,
// on the disk when it returns. False with *code and *why set.
bool record_sample(recording &r, const sample &s, double ml, int *code, std::string *why);

// The recording of a command that samples (log, titrate, serve, publish),
// before its loop: open_recording, then begin_recording of this kind.
// Answers 0, or the exit code after saying why; a command that cannot go
// on before its first sample takes the session back (abandon_recording).
int start_recording(const record_options &options, const std::string &kind, const std::string &port, bool quiet,
                    recording *out);

// How a titration was run, for the options its record keeps; NaN where
// one does not apply.
struct titration_run {
    double rate_ml_per_minute = NAN;  // at a steady rate
    double step_ml = NAN;             // by hand at the terminal: mL added at each Enter
    double max_ml = NAN;              // at a rate: the volume it stops past
};

// The titration's record: its options (METHOD as --method names it), its
// analysis of POINTS as analyze --json prints it, and the figures of its
// first equivalence point. REQUEST.celsius is the readings' mean.
stored_titration titration_record(const std::vector<titration_point> &points, const analysis_request &request,
                                  const std::string &method, const titration_run &run);

// The store as a sink of the sampling loop, for log and the front-ends
// (serve, publish): add it before the CSV's sink, so that the store holds
// every sample the CSV has. Takes nothing without a store. After a failed
// run, code() is the exit code of the failure (30 to 34).
class store_sink : public sample_sink {
public:
    explicit store_sink(recording &r) : recording_(r) {}
    sink_answer take(const sample &s, std::string *why) override;
    int code() const { return code_; }

private:
    recording &recording_;
    int code_ = 0;
};

// Opens the store for reading (history, export, report).
int open_records_to_read(const record_options &options, std::unique_ptr<record_store> *out);
// For history and report: checks SINCE (empty: all; else a date, see
// is_since_date), opens the store for reading and lists the sessions begun
// since then. Answers 0, or the exit code after saying why.
int sessions_since(const record_options &options, const std::string &since, std::unique_ptr<record_store> *store,
                   std::vector<stored_session> *sessions);

// Whether TEXT is a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM[:SS]) to
// compare with the sessions' start (UTC).
bool is_since_date(const std::string &text);
