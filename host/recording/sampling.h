// The one sampling loop of every command that reads the meter for a while
// (log, titrate, and the front-ends after them): the three channels read in
// turn, each with the moment its reading began, Ctrl-C and SIGTERM held
// back while a sample is taken so that no reading is cut short, and every
// sample handed to each of its sinks (the CSV, the terminal, ...).
#pragma once

#include "util/meter_facts.h"
#include "util/stop_signals.h"
#include "util/time_format.h"

#include <functional>
#include <string>
#include <vector>

struct timed_reading {
    wall_time started;  // the wall clock when the reading began
    std::string time;   // the same, as the tools write it (util/time_format.h)
    double seconds;     // since the first reading of the run, on the monotonic clock
    double began;       // monotonic_seconds() when the reading began
    double value;       // VANTREL_NO_VALUE when the reading gave none
};

bool has_value(const timed_reading &reading);

struct sample {
    int number = 0;     // from 1, without gaps
    timed_reading readings[CHANNEL_COUNT];
};

// One reading of a channel, as the library answers it in *value; false
// when the meter could not be read at all (its line held by another
// program past the lock's timeout), with the sentence in *why and the
// exit code in *code.
using channel_reader = std::function<bool(int32_t channel, double *value, std::string *why, int *code)>;

// What a sink says after taking a sample.
enum class sink_answer {
    more,     // go on
    enough,   // the run is complete (a titration past its volume)
    failed,   // it could not take the sample (a write failed): the run ends, why said in *why
};

// Something a sample goes to. Adding a front-end is one more sink.
class sample_sink {
public:
    virtual ~sample_sink() = default;
    virtual sink_answer take(const sample &s, std::string *why) = 0;
    // After it failed: the exit code of its failure (a row not written:
    // EXIT_OUTPUT; the store's, the broker's).
    virtual int failure_code() const;
};

class sampling_loop {
public:
    // Catches SIGINT and SIGTERM as a request to stop, and holds them back
    // except while waiting between samples (util/stop_signals.h); its end
    // gives back the signal state found.
    explicit sampling_loop(channel_reader reader);
    sampling_loop(const sampling_loop &) = delete;
    sampling_loop &operator=(const sampling_loop &) = delete;

    void add_sink(sample_sink *sink);

    // Called after each reading, before the sample reaches any sink: the
    // recording run's watch of whether the meter answers.
    using reading_watch = std::function<void(int sample_number, int32_t channel, const timed_reading &reading)>;
    void watch_readings(reading_watch watch) { watch_ = std::move(watch); }

    // Reads every channel and hands the sample to each sink in the order
    // added. A stop signal that comes meanwhile waits for the sample's end.
    // Failed: *why says why and *code is the exit code (a sink's, or the
    // reader's when a reading could not be taken; that sample is handed to
    // no sink and not counted).
    sink_answer take_sample(sample *out, std::string *why, int *code);

    // Waits until the moment on the monotonic clock, or until a stop signal.
    void wait_until(double moment);
    bool stop_requested() const;
    // The monotonic time of the first reading; before it, of the loop's start.
    double start() const { return start_; }
    int taken() const { return taken_; }

    // While one of these lives, a stop signal is let through at once and
    // interrupts what blocks (a prompt waiting for a line).
    using signals_open = stop_request::let_through;
    const stop_request &stops() const { return stops_; }

private:
    stop_request stops_;
    channel_reader reader_;
    std::vector<sample_sink *> sinks_;
    reading_watch watch_;
    double start_;
    int taken_ = 0;
};

// What comes between two samples: a wait, the user's Enter; false ends the run.
using between_samples = std::function<bool(sampling_loop &loop, const sample &last)>;

// A steady pace: each sample starts interval_s after the one before (from
// the first reading), or at once when a sample takes longer.
between_samples every(double interval_s);

struct run_outcome {
    int taken = 0;
    bool stopped = false;      // by a stop signal (or by next) before count samples
    bool failed = false;       // a reading or a sink failed; why says why
    int code = 0;              // when failed: its exit code
    std::string why;
};

// Samples until count are taken (0: no limit), a sink has enough or fails,
// a reading fails, a stop signal comes, or next answers false.
run_outcome run_samples(sampling_loop &loop, int count, const between_samples &next);
