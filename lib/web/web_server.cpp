/*
 * Puts a live session on HTTP: reading it is open to any viewer the host lets in, changing it
 * takes the token. add_routes() ties each address to a call of the session; the control routes go
 * through control(), which checks the token, runs the call and sends its status and JSON. The
 * parameters are checked here for form and range, while the session decides whether the call fits
 * the titration's state. The event stream fetches from the session for as long as it is open, so
 * the session must outlive the server's threads.
 */
#include "web_server.h"

#include "control_token.h"
#include "http_common.h"
#include "util/json_text.h"

#include <httplib.h>

#include <cerrno>
#include <cmath>

namespace {

// The live view's own files, beside those both views load.
const page_file LIVE_FILES[] = {
    {"/", "index.html"},
    {"/main.js", "main.js"},
    {"/titration.js", "titration.js"},
    {"/downloads.js", "downloads.js"},
};

void refuse(httplib::Response &res, int status, const std::string &why)
{
    answer_json(res, status, "{\"error\": " + json_string(why) + "}");
}

// A number parameter: absent gives FALLBACK; one that is not a finite number
// within [LEAST, MOST] is refused.
bool number_param(const httplib::Request &req, const char *name, double least, double most, double fallback,
                  double *value)
{
    // The fallback skips the range check, so NaN can stand for "not given".
    if (!req.has_param(name)) {
        *value = fallback;
        return true;
    }
    std::string text = req.get_param_value(name);
    char *end = nullptr;
    // strtod sets errno but never clears it, so an old error would refuse a good number.
    errno = 0;
    double parsed = strtod(text.c_str(), &end);
    // Empty text has to be named, since strtod reads it as 0 with nothing left over. "5x" fails on
    // the rest, "1e999" on errno, and "nan" on isfinite.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < least || parsed > most)
        return false;
    *value = parsed;
    return true;
}

}  // namespace

// The base keeps a pointer to LIVE_FILES, not a copy, so the table must last as long as the
// server.
web_server::web_server(live_session &session, std::string token)
    : view_server(LIVE_FILES, sizeof LIVE_FILES / sizeof LIVE_FILES[0]), session_(session), token_(std::move(token))
{
}

bool web_server::authorised(const httplib::Request &req) const
{
    const std::string prefix = "Bearer ";
    std::string given = req.get_header_value("Authorization");
    // The prefix is compared first: a missing or shorter header fails there, before substr could
    // throw on a start past its end.
    return given.compare(0, prefix.size(), prefix) == 0 && token_matches(token_, given.substr(prefix.size()));
}

void web_server::control(const char *path, std::function<control_answer(const httplib::Request &)> call)
{
    // The handler runs long after control() has returned, so it holds its own copy of the call.
    http().Post(path, [this, call](const httplib::Request &req, httplib::Response &res) {
        // Checked before the call, so that a request without the token changes nothing and learns
        // nothing of its parameters.
        if (!authorised(req))
            return refuse(res, 403, "control calls need the token of the address serve printed");
        control_answer answer = call(req);
        answer_json(res, answer.status, answer.json);
    });
}

void web_server::add_routes()
{
    http().Get("/api/latest", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session_.latest_json());
    });
    http().Get("/api/session", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session_.session_json());
    });
    http().Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session_.state_json());
    });
    // Goes through stream_route() and not Get(), as a stream stays open and would hold up a thread
    // meant for short answers.
    host_.stream_route("/api/events", [this](const httplib::Request &req, httplib::Response &res) {
        stream_events(req, res);
    });
    http().Get("/download/session.csv", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Disposition", "attachment; filename=\"vantrel-session.csv\"");
        res.set_content(session_.csv(), "text/csv; charset=utf-8");
    });
    http().Get("/download/titration.csv", [this](const httplib::Request &, httplib::Response &res) {
        std::string csv = session_.titration_csv();
        if (csv.empty())
            return refuse(res, 404, "no titration has been run in this session");
        res.set_header("Content-Disposition", "attachment; filename=\"vantrel-titration.csv\"");
        res.set_content(csv, "text/csv; charset=utf-8");
    });

    control("/api/titration/start", [this](const httplib::Request &req) -> control_answer {
        titration_request request;
        std::string mode = req.get_param_value("mode");
        // A missing mode reads as empty text and is refused here too; there is no default.
        if (mode != "hand" && mode != "rate")
            return {400, "{\"error\": \"mode must be hand or rate\"}"};
        request.mode = mode == "rate" ? titration_mode::at_rate : titration_mode::by_hand;
        // By hand the rate may be left out and stays NaN; at a rate that NaN is refused. A rate
        // that is given must be valid in either mode.
        if (!number_param(req, "rate", 1e-6, 1000.0, NAN, &request.rate_ml_per_minute) ||
            (request.mode == titration_mode::at_rate && std::isnan(request.rate_ml_per_minute)))
            return {400, "{\"error\": \"rate must be the titrant's rate in mL/min, above 0 and at most 1000\"}"};
        // max_ml may be 0, its fallback, which sets no limit. The two amounts stay NaN when left
        // out: the titration runs all the same, but the session's report then asks for them.
        if (!number_param(req, "max_ml", 0.0, 1e6, 0.0, &request.max_ml) ||
            !number_param(req, "sample_ml", 1e-9, 1e6, NAN, &request.amounts.sample_ml) ||
            !number_param(req, "titrant_molar", 1e-12, 100.0, NAN, &request.amounts.titrant_molar))
            return {400, "{\"error\": \"max_ml, sample_ml and titrant_molar must be positive numbers\"}"};
        return session_.start_titration(request);
    });
    control("/api/titration/volume", [this](const httplib::Request &req) -> control_answer {
        // As typed in the burette box, by the rule of titrate's prompt.
        double ml = NAN;
        // Only a plain volume goes on; any other answer the prompt knows is told as unclear,
        // except one that is too long, which keeps its own sentence.
        answer_kind kind = parse_burette_answer(req.get_param_value("ml"), &ml);
        if (kind != answer_kind::volume)
            return {400, "{\"error\": " +
                             json_string(burette_unclear(kind == answer_kind::too_long ? kind : answer_kind::unclear)) +
                             "}"};
        return session_.record_volume(ml);
    });
    control("/api/titration/stop", [this](const httplib::Request &) { return session_.stop_titration(); });
    control("/api/label", [this](const httplib::Request &req) -> control_answer {
        std::string name = req.get_param_value("name"), note = req.get_param_value("note");
        // Counted in bytes, not letters: an "é" in UTF-8 takes two.
        if (name.size() > MAX_NAME_BYTES || note.size() > MAX_NOTE_BYTES)
            return {413, "{\"error\": \"the name is limited to 200 bytes and the note to 2000\"}"};
        return session_.set_label(name, note);
    });
}

// Server-sent events: every sample the viewer has not had, as it comes.
void web_server::stream_events(const httplib::Request &req, httplib::Response &res)
{
    uint64_t after = 0;
    // The last number is read now, so samples that come before the stream opens are not lost: with
    // last 40, the first fetch asks for those after 40 and gets 41 even if it is already stored.
    if (!resume_point(req, session_.last_seq(), &after))
        return refuse(res, 400, "Last-Event-ID must be the seq of a sample");
    // The fetch outlives this method and its request, so it captures only the server and is handed
    // its position at each call.
    host_.stream(res, after,
                 [this](uint64_t from, int wait_ms, bool *closed) { return session_.after(from, wait_ms, closed); });
}
