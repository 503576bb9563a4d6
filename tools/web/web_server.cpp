/*
 * Serves a live session to browsers: a page held in memory, JSON and CSV snapshots, a stream of
 * samples, and control calls that need a token. The order of calls is load_page, bind, start,
 * stop; load_page reads the files and then registers the routes, and start runs the listening loop
 * on its own thread. Handlers run on the pool's threads and share the session, the file map, which
 * must be filled before serving starts, and an atomic count of viewers. Control calls check the
 * token and their parameters before they reach the session.
 */
#include "web_server.h"

#include "control_token.h"
#include "http_common.h"
#include "common/json_text.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Request path, file name in the page directory, and content type. The files are read once by
// load_page, so a request path is only looked up among registered routes and never opens a file; a
// new script needs a row here.
const page_file PAGE_FILES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/main.js", "main.js", "text/javascript; charset=utf-8"},
    {"/stream.js", "stream.js", "text/javascript; charset=utf-8"},
    {"/projector.js", "projector.js", "text/javascript; charset=utf-8"},
    {"/curve.js", "curve.js", "text/javascript; charset=utf-8"},
    {"/titration.js", "titration.js", "text/javascript; charset=utf-8"},
    {"/downloads.js", "downloads.js", "text/javascript; charset=utf-8"},
};
const size_t PAGE_FILE_COUNT = sizeof PAGE_FILES / sizeof PAGE_FILES[0];

namespace {

constexpr char CHART_JS_URL[] = "/lib/chart.min.js";
constexpr char PAGE_POLICY[] =
    "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// Each open stream holds a pool thread for as long as it lasts, so the pool is larger than the
// viewer limit by 16 threads, which stay free for pages and control calls.
constexpr int WORKER_THREADS = MAX_VIEWERS + 16;

void refuse(httplib::Response &res, int status, const std::string &why)
{
    answer_json(res, status, "{\"error\": " + json_string(why) + "}");
}

// A number parameter: absent gives FALLBACK; one that is not a finite number
// within [LEAST, MOST] is refused.
bool number_param(const httplib::Request &req, const char *name, double least, double most, double fallback,
                  double *value)
{
    if (!req.has_param(name)) {
        *value = fallback;
        return true;
    }
    std::string text = req.get_param_value(name);
    char *end = nullptr;
    errno = 0;
    double parsed = strtod(text.c_str(), &end);
    // Text left over after the number is refused, so 12.5 passes and 12.5ml does not; 1e999 is
    // caught by errno, and nan or inf by isfinite. The fallback is not held to the range, which
    // lets callers pass NAN to mean absent.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < least || parsed > most)
        return false;
    *value = parsed;
    return true;
}

// The sample to resume after: Last-Event-ID, as an EventSource sends it on
// reconnecting, or ?after=; none: from the next sample on. An id past the
// session's last (the stream of an earlier server) starts it from the first.
bool resume_point(const httplib::Request &req, uint64_t last, uint64_t *after)
{
    std::string text = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                       : req.has_param("after")          ? req.get_param_value("after")
                                                         : "";
    if (text.empty()) {
        *after = last;
        return true;
    }
    // Nineteen digits at most stay below the limit of 64 unsigned bits, about 1.8e19, so stoull
    // cannot overflow and throw. Signs and spaces are refused too.
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *after = std::stoull(text);
    // With 40 as the last sample, an id of 38 resumes after 38, while 55 becomes 0 and replays
    // from the first.
    if (*after > last)
        *after = 0;
    return true;
}

}  // namespace

struct web_server::impl {
    live_session &session;
    const std::string token;
    httplib::Server http;
    std::map<std::string, std::pair<std::string, std::string>> files;  // path: content, type
    std::atomic<int> viewers{0};
    std::thread serving;
    int port = 0;

    impl(live_session &s, std::string t) : session(s), token(std::move(t)) {}

    bool authorised(const httplib::Request &req) const
    {
        const std::string prefix = "Bearer ";
        std::string given = req.get_header_value("Authorization");
        // A missing header reads as an empty string and fails the prefix test. Only after that
        // test passes is substr evaluated, so its start is within the string.
        return given.compare(0, prefix.size(), prefix) == 0 && token_matches(token, given.substr(prefix.size()));
    }

    // A control call: the token first, then the call itself.
    void control(const char *path, std::function<control_answer(const httplib::Request &)> call)
    {
        http.Post(path, [this, call](const httplib::Request &req, httplib::Response &res) {
            if (!authorised(req))
                return refuse(res, 403, "control calls need the token of the address serve printed");
            control_answer answer = call(req);
            answer_json(res, answer.status, answer.json);
        });
    }

    void routes();
    void stream_events(const httplib::Request &req, httplib::Response &res);
};

void web_server::impl::routes()
{
    for (const auto &entry : files) {
        const std::string path = entry.first;
        // The path is captured by value because the handler outlives the loop, and the content is
        // looked up in the map at each request.
        http.Get(path, [this, path](const httplib::Request &, httplib::Response &res) {
            const auto &file = files.at(path);
            res.set_header("Cache-Control", "no-cache");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");  // the address may hold the token
            // Only the page's own files run: no inline script, nothing from elsewhere.
            res.set_header("Content-Security-Policy", PAGE_POLICY);
            res.set_content(file.first, file.second.c_str());
        });
    }
    http.Get("/api/latest", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session.latest_json());
    });
    http.Get("/api/session", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session.session_json());
    });
    http.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, session.state_json());
    });
    http.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) {
        stream_events(req, res);
    });
    http.Get("/download/session.csv", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Disposition", "attachment; filename=\"vantrel-session.csv\"");
        res.set_content(session.csv(), "text/csv; charset=utf-8");
    });
    http.Get("/download/titration.csv", [this](const httplib::Request &, httplib::Response &res) {
        std::string csv = session.titration_csv();
        if (csv.empty())
            return refuse(res, 404, "no titration has been run in this session");
        res.set_header("Content-Disposition", "attachment; filename=\"vantrel-titration.csv\"");
        res.set_content(csv, "text/csv; charset=utf-8");
    });

    control("/api/titration/start", [this](const httplib::Request &req) -> control_answer {
        titration_request request;
        std::string mode = req.get_param_value("mode");
        if (mode != "hand" && mode != "rate")
            return {400, "{\"error\": \"mode must be hand or rate\"}"};
        request.mode = mode == "rate" ? titration_mode::at_rate : titration_mode::by_hand;
        // An absent rate becomes NAN, which is refused in rate mode but passed on to the session
        // in hand mode. A rate that is given must be in range in both modes.
        if (!number_param(req, "rate", 1e-6, 1000.0, NAN, &request.rate_ml_per_minute) ||
            (request.mode == titration_mode::at_rate && std::isnan(request.rate_ml_per_minute)))
            return {400, "{\"error\": \"rate must be the titrant's rate in mL/min, above 0 and at most 1000\"}"};
        // An absent max_ml becomes 0, while absent amounts reach the session as NAN, so it can
        // tell them from given ones.
        if (!number_param(req, "max_ml", 0.0, 1e6, 0.0, &request.max_ml) ||
            !number_param(req, "sample_ml", 1e-9, 1e6, NAN, &request.amounts.sample_ml) ||
            !number_param(req, "titrant_molar", 1e-12, 100.0, NAN, &request.amounts.titrant_molar))
            return {400, "{\"error\": \"max_ml, sample_ml and titrant_molar must be positive numbers\"}"};
        return session.start_titration(request);
    });
    control("/api/titration/volume", [this](const httplib::Request &req) -> control_answer {
        double ml = NAN;
        // NAN marks a missing ml, which is refused here; 0 is a valid total.
        if (!number_param(req, "ml", 0.0, 1e6, NAN, &ml) || std::isnan(ml))
            return {400, "{\"error\": \"ml must be the volume added in all, in mL (such as 12.5)\"}"};
        return session.record_volume(ml);
    });
    control("/api/titration/stop", [this](const httplib::Request &) { return session.stop_titration(); });
    control("/api/label", [this](const httplib::Request &req) -> control_answer {
        std::string name = req.get_param_value("name"), note = req.get_param_value("note");
        if (name.size() > MAX_NAME_BYTES || note.size() > MAX_NOTE_BYTES)
            return {413, "{\"error\": \"the name is limited to 200 bytes and the note to 2000\"}"};
        return session.set_label(name, note);
    });
}

// Server-sent events: a chunked content provider, called again and again
// on one of the server's threads, that waits for the next sample on the
// session's condition variable and writes every sample the viewer has not
// had. A write that fails (the viewer is gone) ends the stream.
void web_server::impl::stream_events(const httplib::Request &req, httplib::Response &res)
{
    uint64_t after = 0;
    if (!resume_point(req, session.last_seq(), &after))
        return refuse(res, 400, "Last-Event-ID must be the seq of a sample");
    // Counting before testing means that two viewers arriving together cannot both take the last
    // place. A refused viewer is taken off again here, because the callback that lowers the count
    // is only installed further down.
    if (++viewers > MAX_VIEWERS) {
        viewers--;
        return refuse(res, 503, "too many viewers: at most 64 streams at once");
    }
    // The provider is a copyable function object called many times, so its position and its
    // greeting flag live behind shared pointers and carry over from one call to the next.
    auto next = std::make_shared<uint64_t>(after);
    auto opened = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, next, opened](size_t, httplib::DataSink &sink) {
            if (!*opened) {
                *opened = true;
                // Sent before any sample is waited for, so the viewer gets data at once. It sets
                // the browser's reconnecting delay to 2000 ms; the size less one leaves out the
                // terminating zero byte.
                const char greeting[] = "retry: 2000\n\n";
                return sink.write(greeting, sizeof greeting - 1);
            }
            bool closed = false;
            // An empty batch means either that the session has closed, which ends the stream
            // properly, or that the wait passed without a new sample.
            std::vector<live_session::sample_event> events = session.after(*next, HEARTBEAT_MS, &closed);
            if (events.empty()) {
                if (closed) {
                    sink.done();
                    return true;
                }
                return sink.write(": idle\n\n", 9);
            }
            std::string text;
            for (const live_session::sample_event &e : events)
                text += "id: " + std::to_string(e.seq) + "\ndata: " + e.json + "\n\n";
            // The position moves only after the whole batch is written: from 7, samples 8 to 10
            // move it to 10. On failure the stream ends, and a reconnecting viewer resumes from
            // the id it sends.
            if (!sink.write(text.data(), text.size()))
                return false;
            *next = events.back().seq;
            return true;
        },
        [this](bool) { viewers--; });
}

web_server::web_server(live_session &session, std::string token)
    : impl_(new impl(session, std::move(token)))
{
    configure_http(impl_->http, WORKER_THREADS);
}

// Destroying a thread that is still joinable would terminate the program, so the serving thread is
// joined first.
web_server::~web_server() { stop(); }

bool web_server::load_page(const std::string &page_dir, const std::string &chart_js, std::string *why)
{
    for (size_t i = 0; i < PAGE_FILE_COUNT; i++) {
        std::string content, path = page_dir + "/" + PAGE_FILES[i].file;
        if (!read_file(path, &content)) {
            *why = "cannot read the page's file " + path + ": is vantrel installed whole?";
            return false;
        }
        impl_->files[PAGE_FILES[i].path] = {content, PAGE_FILES[i].type};
    }
    std::string chart;
    if (!read_file(chart_js, &chart)) {
        *why = "cannot read Chart.js at " + chart_js + ": install Debian's libjs-chart.js";
        return false;
    }
    impl_->files[CHART_JS_URL] = {chart, "text/javascript; charset=utf-8"};
    // Routes are made from the entries in the map, so this must follow the last insertion. A
    // failed load returns earlier and registers none.
    impl_->routes();
    return true;
}

bool web_server::bind(const listen_address &at, std::string *why)
{
    impl_->port = bind_http(impl_->http, at, why);
    return impl_->port > 0;
}

// The port listened on, also when any free one was asked for.
int web_server::port() const { return impl_->port; }

void web_server::start()
{
    // A viewer gone away makes a write fail with EPIPE; without this its
    // signal would end the whole program.
    signal(SIGPIPE, SIG_IGN);
    // listen_after_bind needs the socket from a successful bind.
    impl_->serving = std::thread([this] { impl_->http.listen_after_bind(); });
}

void web_server::stop()
{
    // Makes a second stop, or one without a start, do nothing; in that case the session is not
    // closed here either.
    if (!impl_->serving.joinable())
        return;
    // The listening loop returns only once the pool's threads have finished, and a stream finishes
    // when it sees the session closed. Joining without closing the session first could wait on
    // streams that are still open.
    impl_->session.close();
    impl_->http.stop();
    impl_->serving.join();
}
