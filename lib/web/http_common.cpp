/*
 * Serves a view's page over HTTP: the files are read into memory, routes are put on a guarded
 * server, and a thread of its own accepts connections. view_server::load_page() loads the shared
 * files and the view's own, then lets the view add its routes; bind() takes the port and fixes the
 * names the server answers to; start() comes after it. A request must pass the Host check before
 * it reaches a route, and event streams pull from a fetch function that reports when its source
 * has closed. On stopping, the streams are ended before the threads are joined.
 */
#include "http_common.h"

#include "port_holder.h"
#include "qr_code.h"
#include "util/json_text.h"

#include <arpa/inet.h>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// default-src also covers scripts and connections, so the page runs and fetches from this server
// alone; only images may come from data: and blob: too.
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
    case 421: return "not a name of this machine";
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
    {"/viewer_address.js", "viewer_address.js"},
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
    // An empty file counts as read; only a failure to open it or a read error gives false.
    return !in.bad();
}

// The names and addresses by which this machine is asked for, and the
// address listened on; lower case, IPv6 addresses in brackets.
std::set<std::string> machine_names(const std::string &listened)
{
    std::set<std::string> names{"localhost", "127.0.0.1", "[::1]"};
    if (listened != "0.0.0.0")  // no name a browser should ask for
        names.insert(listened);
    // One byte is held back, so the name ends in a zero even if gethostname cuts it short.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        std::string own = name;
        for (char &c : own)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        names.insert(own);
        // A full name also gives its first part: lab.example.org adds lab. A name without a dot
        // adds its .local form: lab adds lab.local.
        names.insert(own.substr(0, own.find('.')));
        if (own.find('.') == std::string::npos)
            names.insert(own + ".local");
    }
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
            char text[INET6_ADDRSTRLEN] = "";
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
                names.insert(text);
            } else if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr, text, sizeof text);
                names.insert("[" + std::string(text) + "]");
            }
        }
        freeifaddrs(all);
    }
    return names;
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
    // The reason is set before the checks and cleared only at success, so each early return leaves
    // it in place; *at is untouched by a refusal.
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
    // Five digits at most keep stoi in range; 70000 passes that and fails the test against 65535.
    // Port 0 is accepted, and bind() then takes a free one.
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
    // The header goes before the parameter: a browser that reconnects sends the last id it saw,
    // while its address still holds the old after.
    std::string text = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                       : req.has_param("after")          ? req.get_param_value("after")
                                                         : "";
    if (text.empty()) {
        *after = last;
        return true;
    }
    // Nineteen digits stay below the largest 64-bit number, about 1.8e19, so stoull cannot
    // overflow.
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *after = std::stoull(text);
    // A number the source has not reached cannot be resumed from: after 500 with last at 20 starts
    // again from 0.
    if (*after > last)
        *after = 0;
    return true;
}

page_host::page_host()
{
    httplib::Server &http = http_;
    http.set_payload_max_length(MAX_BODY_BYTES);
    // Address reuse alone: a serve started again at once binds past the
    // connections of the last one still closing (TIME-WAIT), while a port
    // that another program listens on stays refused. (The library's own
    // default, port reuse, would let a second server share a live port.)
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &res) -> httplib::Server::HandlerResponse {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(std::string(status_text(res.status)) + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // Runs ahead of the routes, so a new route has the Host check without doing anything for
        // it.
        if (host_allowed(req))
            return httplib::Server::HandlerResponse::Unhandled;
        answer_json(res, 421,
                    "{\"error\": \"this server answers to this machine's own names and addresses alone\"}");
        return httplib::Server::HandlerResponse::Handled;
    });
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
    // Files are all read before the first route is added, so a missing one leaves no page half
    // registered.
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
    // Each handler holds its own path and looks the content up in files_, so a file changed on
    // disk shows only after another load.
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
    // listen_after_bind() blocks until stop(), hence the thread; bind() must have succeeded
    // before.
    serving_ = std::thread([this] { http_.listen_after_bind(); });
}

void page_host::stop()
{
    if (!serving_.joinable())
        return;
    // Accepting ends first, then the thread is joined; only then are the connections closed, as no
    // new ones can come in.
    http_.stop();
    serving_.join();
    http_.end_connections();
}

void page_host::stream_route(const std::string &path, httplib::Server::Handler handler)
{
    // Both are needed: with the route alone, dispatch() would let each viewer hold a request
    // thread. dispatch() compares the path literally, so it cannot be a pattern.
    http_.add_stream_path(path);
    http_.Get(path, std::move(handler));
}

bool page_host::host_allowed(const httplib::Request &req) const
{
    std::string host = req.get_header_value("Host");
    // Without its port: after the bracket of an IPv6 address, else after
    // the only colon.
    size_t colon = host.rfind(':');
    // [::1]:8580 loses its port, as its last colon is after the bracket; [::1] keeps all, as its
    // last colon is inside. localhost:8580 has a single colon and becomes localhost.
    if (colon != std::string::npos && (host[0] == '[' ? host.find(']') < colon : host.find(':') == colon))
        host.erase(colon);
    for (char &c : host)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host.back() == '.')
        host.pop_back();  // the same name, fully qualified
    return host_names_.count(host) > 0;
}

void page_host::stream(httplib::Response &res, uint64_t after, events_after fetch)
{
    // The library calls the provider again and again after this function has returned, so the
    // position and the flag live on the heap, shared by copies of it.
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
            // closed counts only when no events came with it, so the last changes are sent before
            // the stream ends.
            if (events.empty()) {
                if (closed) {
                    sink.done();
                    return true;
                }
                return sink.write(": idle\n\n", 9);
            }
            std::string text;
            // The id comes back as Last-Event-ID when the browser reconnects, where resume_point()
            // reads it. A line break inside the JSON would cut the data line short.
            for (const stream_event &e : events)
                text += "id: " + std::to_string(e.seq) + "\ndata: " + e.json + "\n\n";
            // next moves on only after the write has gone through.
            if (!sink.write(text.data(), text.size()))
                return false;
            *next = events.back().seq;
            return true;
        });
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
    // Set before start(), since the request threads read the names without a lock.
    host_names_ = machine_names(at.host);
    if (!bound && errno == EADDRINUSE) {
        std::string holder = port_holder(at.host, at.port);
        if (!holder.empty())
            reason += ", held by " + holder;
    }
    if (trial >= 0)
        close(trial);
    // With port 0 the library picks a free port, and port_ keeps the one it got.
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
    http().Get("/api/viewer", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, viewer_json_);
    });
    http().Get("/viewer-qr.svg", [this](const httplib::Request &, httplib::Response &res) {
        if (viewer_qr_.empty())
            return answer_json(res, 404, "{\"error\": \"no read-only address is offered\"}");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(viewer_qr_, "image/svg+xml");
    });
    // add_routes() is the view's own, called here because a base constructor could not reach it.
    add_routes();
    return true;
}

bool view_server::set_viewer_address(const std::string &url, std::string *why)
{
    // The code is made first: a failure returns before either text changes.
    std::string qr = qr_code_svg(url, why);
    if (qr.empty())
        return false;
    viewer_qr_ = qr;
    viewer_json_ = "{\"address\": " + json_string(url) + "}";
    return true;
}

void view_server::stop()
{
    if (!host_.serving())
        return;
    // host_.stop() joins the stream threads, and a stream with a viewer still there ends only when
    // its fetch reports closed; stopping the host first would wait on it.
    end_streams();
    host_.stop();
}
