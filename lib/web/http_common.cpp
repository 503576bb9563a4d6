#include "http_common.h"

#include <arpa/inet.h>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char PAGE_POLICY[] =
    "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

const char *status_text(int status)
{
    switch (status) {
    case 400: return "bad request";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request too large";
    case 414: return "request line too long";
    case 503: return "too many viewers";
    default: return "error";
    }
}

// The files of the page that both views load.
const page_file SHARED_FILES[] = {
    {"/style.css", "style.css"},
    {"/stream.js", "stream.js"},
    {"/projector.js", "projector.js"},
    {"/curve.js", "curve.js"},
};

bool ends_with(const std::string &text, const std::string &ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

const char *type_of(const std::string &file)
{
    return ends_with(file, ".html")  ? "text/html; charset=utf-8"
           : ends_with(file, ".css") ? "text/css; charset=utf-8"
                                     : "text/javascript; charset=utf-8";
}

bool read_file(const std::string &path, std::string *content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    *content = text.str();
    return !in.bad();
}

}  // namespace

void answer_json(httplib::Response &res, int status, const std::string &json)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json + "\n", "application/json; charset=utf-8");
}

bool parse_listen_address(const std::string &text, listen_address *at, std::string *why)
{
    size_t colon = text.rfind(':');
    *why = "--listen must be ADDRESS:PORT, such as 127.0.0.1:8580 or 0.0.0.0:8580";
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host == "localhost")
        host = "127.0.0.1";
    in_addr address;
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        return false;
    at->host = host;
    at->port = std::stoi(port);
    why->clear();
    return true;
}

bool resume_point(const httplib::Request &req, uint64_t last, uint64_t *after)
{
    std::string text = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                       : req.has_param("after")          ? req.get_param_value("after")
                                                         : "";
    if (text.empty()) {
        *after = last;
        return true;
    }
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *after = std::stoull(text);
    if (*after > last)
        *after = 0;
    return true;
}

page_host::page_host()
{
    httplib::Server &http = http_;
    http.new_task_queue = [] { return new httplib::ThreadPool(MAX_VIEWERS + 16); };
    http.set_payload_max_length(MAX_BODY_BYTES);
    http.set_keep_alive_timeout(2);
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &res) -> httplib::Server::HandlerResponse {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(std::string(status_text(res.status)) + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            res.status = 500;
            res.set_content("the server could not answer this request\n", "text/plain; charset=utf-8");
        });
}

page_host::~page_host() { stop(); }

bool page_host::load(const page_file *files, size_t count, const std::string &page_dir, const std::string &chart_js,
                     std::string *why)
{
    for (size_t i = 0; i < count; i++) {
        std::string content, path = page_dir + "/" + files[i].file;
        if (!read_file(path, &content)) {
            *why = "cannot read the page's file " + path + ": is vantrel installed whole?";
            return false;
        }
        files_[files[i].path] = {content, type_of(files[i].file)};
    }
    std::string chart;
    if (!read_file(chart_js, &chart)) {
        *why = "cannot read Chart.js at " + chart_js + ": install Debian's libjs-chart.js";
        return false;
    }
    files_[CHART_JS_URL] = {chart, "text/javascript; charset=utf-8"};
    for (const auto &entry : files_) {
        const std::string path = entry.first;
        http_.Get(path, [this, path](const httplib::Request &, httplib::Response &res) {
            const auto &file = files_.at(path);
            res.set_header("Cache-Control", "no-cache");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");  // the address may hold the token
            // Only the page's own files run: no inline script, nothing from elsewhere.
            res.set_header("Content-Security-Policy", PAGE_POLICY);
            res.set_content(file.first, file.second.c_str());
        });
    }
    return true;
}

void page_host::start()
{
    // A viewer gone away makes a write fail with EPIPE; without this its
    // signal would end the whole program.
    signal(SIGPIPE, SIG_IGN);
    serving_ = std::thread([this] { http_.listen_after_bind(); });
}

void page_host::stop()
{
    if (!serving_.joinable())
        return;
    http_.stop();
    serving_.join();
}

void page_host::stream(httplib::Response &res, uint64_t after, events_after fetch)
{
    if (++viewers_ > MAX_VIEWERS) {
        viewers_--;
        return answer_json(res, 503, "{\"error\": \"too many viewers: at most 64 streams at once\"}");
    }
    auto next = std::make_shared<uint64_t>(after);
    auto opened = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [next, opened, fetch](size_t, httplib::DataSink &sink) {
            if (!*opened) {
                *opened = true;
                const char greeting[] = "retry: 2000\n\n";
                return sink.write(greeting, sizeof greeting - 1);
            }
            bool closed = false;
            std::vector<stream_event> events = fetch(*next, HEARTBEAT_MS, &closed);
            if (events.empty()) {
                if (closed) {
                    sink.done();
                    return true;
                }
                return sink.write(": idle\n\n", 9);
            }
            std::string text;
            for (const stream_event &e : events)
                text += "id: " + std::to_string(e.seq) + "\ndata: " + e.json + "\n\n";
            if (!sink.write(text.data(), text.size()))
                return false;
            *next = events.back().seq;
            return true;
        },
        [this](bool) { viewers_--; });
}

bool page_host::bind(const listen_address &at, std::string *why)
{
    httplib::Server &http = http_;
    int port = 0;
    // A trial bind of our own first, for the reason a refusal has.
    int trial = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(at.port));
    inet_pton(AF_INET, at.host.c_str(), &address.sin_addr);
    int yes = 1;
    setsockopt(trial, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bool bound = trial >= 0 && ::bind(trial, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    std::string reason = bound ? "" : strerror(errno);
    if (trial >= 0)
        close(trial);
    if (bound && at.port == 0)
        port = http.bind_to_any_port(at.host);
    else if (bound && http.bind_to_port(at.host, at.port))
        port = at.port;
    port_ = port;
    if (port <= 0)
        *why = "cannot listen on " + at.host + ":" + std::to_string(at.port) + ": " +
               (reason.empty() ? "the address is taken" : reason);
    return port > 0;
}

bool view_server::load_page(const std::string &page_dir, const std::string &chart_js, std::string *why)
{
    std::vector<page_file> files(std::begin(SHARED_FILES), std::end(SHARED_FILES));
    files.insert(files.end(), files_, files_ + count_);
    if (!host_.load(files.data(), files.size(), page_dir, chart_js, why))
        return false;
    add_routes();
    return true;
}

void view_server::stop()
{
    if (!host_.serving())
        return;
    end_streams();
    host_.stop();
}
