#include "class_server.h"

#include "web_server.h"

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

namespace {

const page_file CLASS_FILES[] = {
    {"/", "class.html", "text/html; charset=utf-8"},
    {"/bench", "bench.html", "text/html; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/class.js", "class.js", "text/javascript; charset=utf-8"},
    {"/bench.js", "bench.js", "text/javascript; charset=utf-8"},
    {"/curve.js", "curve.js", "text/javascript; charset=utf-8"},
    {"/projector.js", "projector.js", "text/javascript; charset=utf-8"},
    {"/lib/chart.min.js", nullptr, "text/javascript; charset=utf-8"},
};

}  // namespace

struct class_server::impl {
    const class_source &source;
    httplib::Server http;
    std::map<std::string, std::pair<std::string, std::string>> files;  // path: content, type
    std::atomic<int> viewers{0};
    std::thread serving;
    int port = 0;

    explicit impl(const class_source &s) : source(s) {}
    void routes();
    void stream_changes(const httplib::Request &req, httplib::Response &res);
};

void class_server::impl::routes()
{
    for (const auto &entry : files) {
        const std::string path = entry.first;
        http.Get(path, [this, path](const httplib::Request &, httplib::Response &res) {
            const auto &file = files.at(path);
            res.set_header("Cache-Control", "no-cache");
            res.set_content(file.first, file.second.c_str());
        });
    }
    http.Get("/api/class", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, source.class_json());
    });
    http.Get("/api/class/events", [this](const httplib::Request &req, httplib::Response &res) {
        stream_changes(req, res);
    });
}

// Server-sent events as the live view's: a chunked provider that waits for
// the next change and writes every one the viewer has not had.
void class_server::impl::stream_changes(const httplib::Request &req, httplib::Response &res)
{
    std::string text = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                       : req.has_param("after")          ? req.get_param_value("after")
                                                         : "";
    uint64_t last = source.last_change(), after = last;
    if (!text.empty()) {
        if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
            return answer_json(res, 400, "{\"error\": \"Last-Event-ID must be the number of a change\"}");
        after = std::min<uint64_t>(std::stoull(text), last);
    }
    if (++viewers > MAX_VIEWERS) {
        viewers--;
        return answer_json(res, 503, "{\"error\": \"too many viewers: at most 64 streams at once\"}");
    }
    auto next = std::make_shared<uint64_t>(after);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, next](size_t, httplib::DataSink &sink) {
            bool closed = false;
            std::vector<class_source::change> changes = source.changes_after(*next, HEARTBEAT_MS, &closed);
            if (changes.empty()) {
                if (closed) {
                    sink.done();
                    return true;
                }
                return sink.write(": idle\n\n", 9);
            }
            std::string out;
            for (const class_source::change &c : changes)
                out += "id: " + std::to_string(c.seq) + "\ndata: " + c.json + "\n\n";
            if (!sink.write(out.data(), out.size()))
                return false;
            *next = changes.back().seq;
            return true;
        },
        [this](bool) { viewers--; });
}

class_server::class_server(const class_source &source) : impl_(new impl(source))
{
    configure_http(impl_->http, MAX_VIEWERS + 16);
}

class_server::~class_server() { stop(); }

bool class_server::load_page(const std::string &page_dir, const std::string &chart_js, std::string *why)
{
    for (const page_file &f : CLASS_FILES) {
        std::string content, path = f.file ? page_dir + "/" + f.file : chart_js;
        if (!read_file(path, &content)) {
            *why = f.file ? "cannot read the page's file " + path + ": is vantrel installed whole?"
                          : "cannot read Chart.js at " + path + ": install Debian's libjs-chart.js";
            return false;
        }
        impl_->files[f.path] = {content, f.type};
    }
    impl_->routes();
    return true;
}

bool class_server::bind(const listen_address &at, std::string *why)
{
    impl_->port = bind_http(impl_->http, at, why);
    return impl_->port > 0;
}

int class_server::port() const { return impl_->port; }

void class_server::start()
{
    signal(SIGPIPE, SIG_IGN);
    impl_->serving = std::thread([this] { impl_->http.listen_after_bind(); });
}

void class_server::stop()
{
    if (!impl_->serving.joinable())
        return;
    impl_->http.stop();
    impl_->serving.join();
}
