/*
 * Helpers around an httplib server: the address text is checked and split, the server gets its
 * thread pool, limits and error answers, and its port is bound. parse_listen_address turns
 * localhost into a numeric address, which bind_http needs because it converts the host with
 * inet_pton alone. The error handler fills in only the answers that a handler left without a body.
 */
#include "http_common.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

}  // namespace

bool read_file(const std::string &path, std::string *content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    // An empty file puts only the string stream into a failed state, not the file's stream, so it
    // counts as a success with empty content.
    text << in.rdbuf();
    *content = text.str();
    return !in.bad();
}

void answer_json(httplib::Response &res, int status, const std::string &json)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json + "\n", "application/json; charset=utf-8");
}

bool parse_listen_address(const std::string &text, listen_address *at, std::string *why)
{
    // The reason is set before the checks and cleared only on success, so each early return leaves
    // it in place and *at untouched.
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
    // At most five digits keep stoi from overflowing: 99999 converts and then fails the range
    // test, 65535 passes, and so does 0, which asks for any free port.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        return false;
    at->host = host;
    at->port = std::stoi(port);
    why->clear();
    return true;
}

void configure_http(httplib::Server &http, int workers)
{
    http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    http.set_payload_max_length(MAX_BODY_BYTES);
    // An idle kept-alive connection occupies a pool thread, so it is dropped after two seconds.
    http.set_keep_alive_timeout(2);
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &res) -> httplib::Server::HandlerResponse {
        // A body already written, such as the JSON of a refusal, goes out unchanged.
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

int bind_http(httplib::Server &http, const listen_address &at, std::string *why)
{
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
    // The text is taken before close, which may change errno. After a successful trial it stays
    // empty, and a later refusal by httplib is then reported as a taken address.
    std::string reason = bound ? "" : strerror(errno);
    if (trial >= 0)
        close(trial);
    if (bound && at.port == 0)
        port = http.bind_to_any_port(at.host);
    else if (bound && http.bind_to_port(at.host, at.port))
        port = at.port;
    bool ok = port > 0;
    if (!ok)
        *why = "cannot listen on " + at.host + ":" + std::to_string(at.port) + ": " +
               (reason.empty() ? "the address is taken" : reason);
    return ok ? port : 0;
}

