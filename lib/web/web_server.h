// The live view's HTTP server (cpp-httplib): the page's own files and
// Chart.js, the session as JSON, its samples as server-sent events, the
// CSV downloads, and the control calls, which need the control token.
//
//   GET  /api/latest              the last sample, null before the first
//   GET  /api/session             the name, note, titration and every sample
//   GET  /api/state               the name, note and titration alone
//   GET  /api/events              one event a sample; id = seq; resumes after
//                                 Last-Event-ID (or ?after=SEQ)
//   GET  /download/session.csv    the columns of log
//   GET  /download/titration.csv  the columns of titrate
//   POST /api/titration/start     mode=hand | mode=rate&rate=ML_PER_MIN [&max_ml=ML]
//                                 [&sample_ml=ML&titrant_molar=M]
//   POST /api/titration/volume    ml=ML: the burette's total, by hand, as
//                                 typed (3.5 or 3,5)
//   POST /api/titration/stop
//   POST /api/label               name=TEXT&note=TEXT
// The POST calls need "Authorization: Bearer TOKEN" (403 without it);
// their parameters come form-encoded.
#pragma once

#include "http_common.h"
#include "live_session.h"

#include <functional>
#include <string>

constexpr size_t MAX_NAME_BYTES = 200;
constexpr size_t MAX_NOTE_BYTES = 2000;

// Its stop() also closes the session, so that every open stream ends.
class web_server : public view_server {
public:
    web_server(live_session &session, std::string token);
    ~web_server() { stop(); }

private:
    void add_routes() override;
    void end_streams() override { session_.close(); }
    bool authorised(const httplib::Request &req) const;
    // A control call at PATH: the token first, then the call itself.
    void control(const char *path, std::function<control_answer(const httplib::Request &)> call);
    void stream_events(const httplib::Request &req, httplib::Response &res);

    live_session &session_;
    const std::string token_;
};
