// The session a page shows: every sample since serve started, kept in
// memory, numbered from 1 without a gap, and the titration run from the
// page. The sampling loop adds samples; the server's threads read them and
// wait for the next one on a condition variable, never by polling.
#pragma once

#include "chemistry/chemistry.h"
#include "util/meter_facts.h"
#include "util/stream_event.h"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A sample as the sampling loop hands it over.
struct taken_sample {
    std::string time;        // when its first reading began, as the CSV writes it
    double seconds;          // since the session's first reading
    double ph, mv, celsius;  // NaN when the reading gave no value
    std::string csv_row;     // its row of the session's CSV, newline included
    double calibrated_ph = NAN;  // from mV and °C with the calibration in use; NaN: none
    double began = 0.0;          // monotonic_seconds() when its first reading began
};

struct live_sample {
    uint64_t seq;            // 1, 2, 3, ...
    taken_sample taken;
    double ml;               // titrant added at a titration's reading, NaN otherwise
};

// "ok" when all three readings gave a value, "no value" when none did,
// "incomplete" otherwise.
const char *sample_status(const taken_sample &s);

// A sample as the API gives it: time, seq, ph, mv, celsius, status, plus
// seconds, ml, calibrated_ph (null without a calibration in use) and the
// version of the session's state (its name and note, and the titration),
// which changes whenever the state does.
std::string sample_json(const live_sample &s, uint64_t state_version);

enum class titration_mode { by_hand, at_rate };

struct titration_request {
    titration_mode mode = titration_mode::by_hand;
    double rate_ml_per_minute = 0.0;  // at a rate
    double max_ml = 0.0;              // at a rate: ends past this volume (0: when stopped)
    titration_amounts amounts{NAN, NAN};
};

// How a titration run from the page is analysed, as the page shows it and
// the store keeps it: with its amounts, at its readings' mean temperature.
analysis_request analysis_request_of(const titration_request &request, const titration_series &series);

// What add() made of a sample for the titrations run from the page, so
// that the one who records them follows without asking again.
struct titration_step {
    uint64_t titration = 0;       // the titrations started so far (0: none yet)
    bool running = false;         // that titration is under way after this sample
    bool reading = false;         // the sample is one of its readings, at ml
    double ml = NAN;
    titration_request request;    // how that titration was started
};

// The session's name and note, as set on the page.
struct session_label {
    std::string name, note;
};

// What a control call answers: an HTTP status and a JSON body.
struct control_answer {
    int status;
    std::string json;
};

class live_session {
public:
    // BURETTE_ML: the largest volume the burette box takes, by hand.
    live_session(std::string csv_header, double interval_s, double burette_ml = DEFAULT_BURETTE_ML);

    // From the sampling loop: the sample, numbered; during a titration also
    // one of its readings (at a rate every sample, by hand the first one
    // that began after each volume was entered), said in *step when given.
    // Wakes every waiting viewer.
    uint64_t add(const taken_sample &s, titration_step *step = nullptr);
    // No more samples: the waiting viewers end their streams.
    void close();

    uint64_t last_seq() const;
    // The samples after SEQ as JSON, waiting up to WAIT_MS for one when
    // there is none yet; empty after the wait, or once closed.
    std::vector<stream_event> after(uint64_t seq, int wait_ms, bool *closed) const;

    std::string latest_json() const;   // null before the first sample
    std::string session_json() const;  // everything so far
    // The name, the note and the titration, with the state's version.
    std::string state_json() const;
    session_label label() const;
    std::string csv() const;             // the session's CSV, header first
    std::string titration_csv() const;   // the last titration's, or empty when none was run

    control_answer start_titration(const titration_request &request);
    // By hand: the burette's total, taken by the burette box's rule (never
    // below the last volume entered, never past the burette; 400 with the
    // sentence of titrate's prompt), and only once the last volume's
    // reading is taken (409 before).
    control_answer record_volume(double ml);
    control_answer stop_titration();
    control_answer set_label(const std::string &name, const std::string &note);

private:
    struct titration {
        bool running = false;
        bool run_once = false;
        titration_request request;
        double start_seconds = NAN;  // of its first reading
        double hand_ml = 0.0;
        bool reading_wanted = false; // by hand: a reading is due at hand_ml
        double wanted_since = 0.0;   // when it was asked for, on the monotonic clock
        titration_series series;             // its rows, as titrate writes them
        std::string csv_rows;
        std::string analysis_json = "null";  // of the points so far
    };

    bool titration_reading(const taken_sample &s, double *ml);
    void record_reading(const live_sample &s);
    void end_titration();
    std::string titration_json_locked() const;
    std::string state_fields_locked() const;

    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    const std::string csv_header_;
    const double interval_s_;
    const double burette_ml_;
    std::vector<live_sample> samples_;
    std::string name_, note_;
    titration titration_;
    uint64_t titrations_started_ = 0;
    uint64_t state_version_ = 0;
    bool closed_ = false;
};
