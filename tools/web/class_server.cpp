/*
 * Puts a class_source behind a page_host: the page's files come from memory, /api/class answers
 * one JSON snapshot, and /api/class/events hands the source's changes to the host's stream. Calls
 * go load_page, bind, start, then stop. Only a reference to the source is kept, so the source must
 * outlive the server.
 */
#include "class_server.h"


namespace {

const page_file CLASS_FILES[] = {
    {"/", "class.html", "text/html; charset=utf-8"},
    {"/bench", "bench.html", "text/html; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/class.js", "class.js", "text/javascript; charset=utf-8"},
    {"/bench.js", "bench.js", "text/javascript; charset=utf-8"},
    {"/curve.js", "curve.js", "text/javascript; charset=utf-8"},
    {"/projector.js", "projector.js", "text/javascript; charset=utf-8"},
};

}  // namespace

struct class_server::impl {
    const class_source &source;
    page_host host;
    // Must stay below host: members are initialised in the order they are declared, and this one
    // refers into host.
    httplib::Server &http = host.http();

    explicit impl(const class_source &s) : source(s) {}
    void routes();
    void stream_changes(const httplib::Request &req, httplib::Response &res);
};

void class_server::impl::routes()
{
    http.Get("/api/class", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, source.class_json());
    });
    http.Get("/api/class/events", [this](const httplib::Request &req, httplib::Response &res) {
        stream_changes(req, res);
    });
}

// Server-sent events: every change the viewer has not had, as it comes.
void class_server::impl::stream_changes(const httplib::Request &req, httplib::Response &res)
{
    uint64_t after = 0;
    // Without an id the stream starts after the present last change; a malformed one is refused
    // before a viewer's place is taken.
    if (!resume_point(req, source.last_change(), &after))
        return answer_json(res, 400, "{\"error\": \"Last-Event-ID must be the number of a change\"}");
    host.stream(res, after, [this](uint64_t from, int wait_ms, bool *closed) {
        return source.changes_after(from, wait_ms, closed);
    });
}

class_server::class_server(const class_source &source) : impl_(new impl(source)) {}

// Defined here because unique_ptr can delete impl only where its type is complete; stop() joins
// the serving thread before that.
class_server::~class_server() { stop(); }

bool class_server::load_page(const std::string &page_dir, const std::string &chart_js, std::string *why)
{
    if (!impl_->host.load(CLASS_FILES, sizeof CLASS_FILES / sizeof CLASS_FILES[0], page_dir, chart_js, why))
        return false;
    impl_->routes();
    return true;
}

bool class_server::bind(const listen_address &at, std::string *why) { return impl_->host.bind(at, why); }

int class_server::port() const { return impl_->host.port(); }

void class_server::start() { impl_->host.start(); }

void class_server::stop() { impl_->host.stop(); }
