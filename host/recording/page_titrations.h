// The titrations run from serve's page, each kept in the record store as
// titrate --db keeps one: a session of kind titrate (serve's bench, device
// and group; the page's name and note as its sample and note, else
// --sample and --note, as they are at its first reading), each reading
// with its volume as it is taken, its seconds counted from the first, and
// at its end (stopped, past its max_ml, or serve ending) its analysis and
// the session's end. It sees the titration stopped from the page at the
// next sample. Nothing without a store.
#pragma once

#include "recording/records.h"
#include "recording/sampling.h"

#include "web/live_session.h"

#include <string>
#include <vector>

class page_titrations {
public:
    page_titrations(const record_options &options, const recording &serving, const std::string &port);

    // After live_session::add() told how the sample stands in the
    // titration; false with *why, and code() set, when the store failed.
    bool follow(const sample &s, const titration_step &step, const live_session &session, std::string *why);

    // The titration's end: its analysis, when it has a reading with a pH,
    // and the end of its session. Nothing when none is open.
    bool finish(std::string *why);

    int code() const { return code_; }

private:
    bool begin(const titration_step &step, const session_label &label, const sample &first, std::string *why);
    bool record(const sample &s, double ml, std::string *why);
    bool failed(const store_status &failure, std::string *why);

    const record_options &options_;
    const recording &serving_;
    const std::string port_;
    recording titration_;        // the serve session's store, the titration's session
    bool open_ = false;
    uint64_t number_ = 0;        // the titration that session is of
    titration_request started_;
    double start_seconds_ = 0.0;
    int readings_ = 0;
    titration_series series_;    // its readings
    int code_ = 0;
};
