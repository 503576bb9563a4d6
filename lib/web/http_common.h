// What the front-ends' HTTP servers (the live view, the class view) share:
// the listening address, the server's set-up (its threads, the limits of a
// request, the plain answers of an error), the page's files served from
// memory, binding with the reason of a refusal, serving in a thread of its
// own, JSON answers, server-sent events, the read-only address offered
// with its QR code, and the face a view's server shows to serve
// (view_server).
#pragma once

#include "guarded_server.h"
#include "util/stream_event.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A file of the views' page: its address and its file in the page's
// folder; its type follows from the file's ending (.html, .css, .js).
struct page_file {
    const char *path;
    const char *file;
};

// Where Debian installs Chart.js; the pages load it from /lib/chart.min.js.
constexpr char CHART_JS_PATH[] = "/usr/share/javascript/chart.js/chart.min.js";
constexpr char CHART_JS_URL[] = "/lib/chart.min.js";

// A comment line on an idle stream this often, so that a viewer gone away
// is noticed and its thread set free even when no sample comes.
constexpr int HEARTBEAT_MS = 10000;

struct listen_address {
    std::string host;  // numeric IPv4
    int port = 0;      // 0: any free port
};

// HOST:PORT, HOST numeric IPv4 or localhost; false with the reason.
bool parse_listen_address(const std::string &text, listen_address *at, std::string *why);

// Bodies of control calls above this size get 413.
constexpr size_t MAX_BODY_BYTES = 16384;

void answer_json(httplib::Response &res, int status, const std::string &json);

// The event to resume after: Last-Event-ID, as an EventSource sends it on
// reconnecting, or ?after=; none: LAST, so that the stream starts with the
// next. An id past LAST (the stream of an earlier server) starts it from
// the first. False for an id that is not a number.
bool resume_point(const httplib::Request &req, uint64_t last, uint64_t *after);

// Where a stream takes its events from: the events after AFTER, waiting
// up to WAIT_MS for one; *closed once there will be no more.
using events_after = std::function<std::vector<stream_event>(uint64_t after, int wait_ms, bool *closed)>;

// The HTTP server of a view (guarded_server: its heads read within a
// deadline, its streams on threads of their own), bodies up to
// MAX_BODY_BYTES, a request for another Host than this machine's names
// and addresses refused (421), so that a page of another site cannot
// read it through a name of its own that points here; an error answered
// in a few plain words and an exception as 500; the page's files from
// memory.
class page_host {
public:
    page_host();
    ~page_host();
    page_host(const page_host &) = delete;
    page_host &operator=(const page_host &) = delete;

    httplib::Server &http() { return http_; }
    // GET PATH answers with an event stream (stream()).
    void stream_route(const std::string &path, httplib::Server::Handler handler);
    // Reads the files from PAGE_DIR and Chart.js and serves them at their
    // paths; false with the reason.
    bool load(const page_file *files, size_t count, const std::string &page_dir, const std::string &chart_js,
              std::string *why);
    // The port bound (the one given, or a free one for port 0); false with
    // the reason, naming the program that holds the port when /proc says.
    // The Host names taken from then on: localhost, the machine's name
    // (and NAME.local), the addresses of its interfaces and AT's.
    bool bind(const listen_address &at, std::string *why);
    int port() const { return port_; }
    void start();
    // Ends the serving thread; the streams must have been closed first.
    void stop();
    bool serving() const { return serving_.joinable(); }

    // Server-sent events from AFTER on: a chunked content provider, called
    // again and again on one of the server's threads, that waits for the
    // next events and writes every one the viewer has not had; a write
    // that fails (the viewer is gone) ends the stream.
    void stream(httplib::Response &res, uint64_t after, events_after fetch);

private:
    bool host_allowed(const httplib::Request &req) const;

    guarded_server http_;
    std::map<std::string, std::pair<std::string, std::string>> files_;  // path: content, type
    std::set<std::string> host_names_;  // lower case, IPv6 in brackets
    std::thread serving_;
    int port_ = 0;
};

// What serve sees of a view's server: its page loaded, its address bound,
// serving in a thread of its own until stop(). A view gives the files of
// its own beside those both views load (the style, and the modules of the
// readings, the curve and the streams), and adds its routes to the host.
class view_server {
public:
    view_server(const view_server &) = delete;
    view_server &operator=(const view_server &) = delete;

    // Reads the page's files from PAGE_DIR and Chart.js, then adds the
    // view's routes; false with the reason.
    bool load_page(const std::string &page_dir, const std::string &chart_js, std::string *why);
    // Binds the address; false with the reason.
    bool bind(const listen_address &at, std::string *why) { return host_.bind(at, why); }
    // The address the page offers the class (/api/viewer) and its QR code
    // (/viewer-qr.svg): read-only, never the control token; set once the
    // port is bound, before start(). False with the reason.
    bool set_viewer_address(const std::string &url, std::string *why);
    // The port listened on, also when any free one was asked for.
    int port() const { return host_.port(); }
    void start() { host_.start(); }
    // Ends the view's open streams, then the serving thread.
    void stop();

protected:
    view_server(const page_file *files, size_t count) : files_(files), count_(count) {}
    // A view's own destructor calls stop(), while its routes can still run.
    ~view_server() = default;

    page_host host_;
    httplib::Server &http() { return host_.http(); }

private:
    virtual void add_routes() = 0;
    // Makes every open stream of the view end, so that the serving thread
    // can; none where the view's source ends them itself.
    virtual void end_streams() {}

    const page_file *files_;
    size_t count_;
    std::string viewer_json_ = "{\"address\": null}";
    std::string viewer_qr_;
};
