/*
 * Takes accepted sockets over from the library and moves each, as an owned connection, between
 * threads. process_and_close_socket() counts it against its address and puts it in arrived_; the
 * head reader polls it until its head is whole, then dispatch() queues it for the request or the
 * stream threads, whose answer() runs the library's process_request() on it. A connection fit for
 * another request returns to arrived_. lock_ guards arrived_ and the per-address counts, and a
 * counted connection must end in close_connection(), which takes lock_ itself. Call
 * end_connections() only once the library has stopped accepting.
 */
#include "guarded_server.h"

#include "util/meter_facts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A head longer than this goes to its thread unfinished, where the
// library refuses it (414 or 400).
constexpr size_t LONGEST_HEAD = 16384;
constexpr int WRITE_TIMEOUT_MS = 5000;

// Rounds up, so that a poll does not return just before the moment and spin: 0.0004 s left gives 1
// ms, a moment already past gives 0.
int ms_until(double moment)
{
    double left = moment - monotonic_seconds();
    return left <= 0 ? 0 : static_cast<int>(left * 1000.0) + 1;
}

void address_of(const sockaddr_storage &a, std::string *ip, int *port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        *port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        *port = ntohs(v6.sin6_port);
    }
    *ip = text;
}

// Finds the name only at the start of a header line, since the line break before it is part of the
// search; the name must be given in lower case.
bool has_header(const std::string &head, const char *name)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(std::string("\r\n") + name + ":") != std::string::npos;
}

}  // namespace

// One owner holds a connection at a time (arrived_, the head reader, a worker's queue or
// answer()), so its fields need no lock. Destroying it does not close fd; close_connection() does.
struct guarded_server::connection {
    int fd = -1;
    std::string client, local;
    int client_port = 0, local_port = 0;
    std::string buffer;   // read ahead: the head, and what came after it
    size_t taken = 0;     // of the buffer, by the request under way
    // For an idle connection this is the end of the keep-alive wait instead.
    double deadline = 0;  // monotonic: by when its head must be complete
    bool idle = false;    // kept alive, with no byte of its next request yet

    size_t head_end() const { return buffer.find("\r\n\r\n", taken); }
};

namespace {

// The library's view of a connection: reads from what the head reader
// read ahead, then from the socket until the body's deadline; writes
// with a timeout.
class connection_stream : public httplib::Stream {
public:
    // The deadline is one moment for the whole body, so bytes that trickle in do not extend it.
    connection_stream(guarded_server::connection &c, double deadline) : c_(c), deadline_(deadline) {}

    bool is_readable() const override
    {
        // Bytes read ahead count as readable: the socket itself may have nothing more to give.
        if (c_.taken < c_.buffer.size())
            return true;
        pollfd p{c_.fd, POLLIN, 0};
        return poll(&p, 1, ms_until(deadline_)) > 0;
    }
    bool is_writable() const override
    {
        pollfd p{c_.fd, POLLOUT, 0};
        return poll(&p, 1, WRITE_TIMEOUT_MS) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }
    ssize_t read(char *ptr, size_t size) override
    {
        if (c_.taken < c_.buffer.size()) {
            size_t n = std::min(size, c_.buffer.size() - c_.taken);
            c_.buffer.copy(ptr, n, c_.taken);
            c_.taken += n;
            return static_cast<ssize_t>(n);
        }
        if (!is_readable())
            return -1;
        return recv(c_.fd, ptr, size, MSG_DONTWAIT);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            // A full socket buffer is waited out here. The 5 s start anew at each wait, so a slow
            // client is kept as long as it takes some bytes in time.
            if (!is_writable())
                return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = c_.client;
        port = c_.client_port;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = c_.local;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

private:
    guarded_server::connection &c_;
    const double deadline_;
};

}  // namespace

guarded_server::guarded_server()
{
    // The library's pool only hands connections over.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Without the pipe the server still works: poll skips a negative descriptor, and the reader
    // wakes at least once a second.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    requests_ = std::make_unique<workers>(*this, REQUEST_THREADS, false);
    stream_threads_ = std::make_unique<workers>(*this, MAX_VIEWERS, true);
    head_reader_ = std::thread([this] { read_heads(); });
}

guarded_server::~guarded_server() { end_connections(); }

void guarded_server::end_connections()
{
    if (!head_reader_.joinable())
        return;
    // The order matters: the reader is joined first, so nothing new is dispatched; then the
    // workers finish what they hold; the pipe closes last, because answer() may still write to it
    // until they are joined.
    ending_ = true;
    wake_reader();
    head_reader_.join();
    requests_->end();
    stream_threads_->end();
    for (auto &c : arrived_)  // handed back while the head reader ended
        close_connection(std::move(c));
    arrived_.clear();
    for (int &fd : wake_)
        if (fd >= 0)
            close(fd);
}

void guarded_server::wake_reader()
{
    char one = 1;
    if (wake_[1] >= 0 && ::write(wake_[1], &one, 1) < 0) {
        // The pipe is full: the reader has a wake-up waiting already.
    }
}

bool guarded_server::process_and_close_socket(socket_t sock)
{
    auto c = std::make_unique<connection>();
    c->fd = sock;
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        address_of(a, &c->client, &c->client_port);
    length = sizeof a;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        address_of(a, &c->local, &c->local_port);
    c->deadline = monotonic_seconds() + HEAD_DEADLINE_S;
    bool over;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The count goes up even for a connection about to be refused, since close_connection()
        // takes it down again: the 17th from one address makes it 17, is refused, and leaves 16.
        over = ++per_client_[c->client] > MAX_CONNECTIONS_PER_CLIENT || ending_;
        if (!over)
            arrived_.push_back(std::move(c));
    }
    // Outside the lock, because refusing ends in close_connection(), which takes it again. c is
    // still held here, as it was moved only when not over.
    if (over)
        refuse_at_once(std::move(c), "503 Service Unavailable",
                       "{\"error\": \"too many connections from one address: at most 16 at once\"}");
    else
        wake_reader();
    return true;
}

void guarded_server::read_heads()
{
    std::vector<std::unique_ptr<connection>> open;
    while (!ending_) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (auto &c : arrived_)
                open.push_back(std::move(c));
            arrived_.clear();
        }
        // The pipe takes slot 0, so open[i] is polled in slot i + 1.
        std::vector<pollfd> polls{{wake_[0], POLLIN, 0}};
        double next = monotonic_seconds() + 1.0;
        bool ready = false;  // a connection back with a whole head already read
        for (const auto &c : open) {
            polls.push_back({c->fd, POLLIN, 0});
            next = std::min(next, c->deadline);
            ready = ready || c->head_end() != std::string::npos;
        }
        poll(polls.data(), polls.size(), ready ? 0 : ms_until(next));
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
        double now = monotonic_seconds();
        std::vector<std::unique_ptr<connection>> still;
        for (size_t i = 0; i < open.size(); i++) {
            std::unique_ptr<connection> c = std::move(open[i]);
            if (polls[i + 1].revents != 0) {
                char chunk[4096];
                // One chunk a turn keeps a busy client from holding up the rest; bytes left in the
                // socket make the next poll return at once.
                ssize_t n = recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    close_connection(std::move(c));
                    continue;
                }
                if (n > 0) {
                    // The first byte of a next request swaps the 2 s keep-alive limit for the 5 s
                    // head limit.
                    if (c->idle) {
                        c->idle = false;
                        c->deadline = now + HEAD_DEADLINE_S;
                    }
                    c->buffer.append(chunk, static_cast<size_t>(n));
                }
            }
            // The head is checked before the deadline, so one completed by the last chunk is still
            // served.
            if (c->head_end() != std::string::npos || c->buffer.size() - c->taken > LONGEST_HEAD)
                dispatch(std::move(c));
            else if (now < c->deadline)
                still.push_back(std::move(c));
            else if (c->idle)
                close_connection(std::move(c));
            else
                refuse_at_once(std::move(c), "408 Request Timeout",
                               "{\"error\": \"the request's head did not come within 5 s\"}");
        }
        open.swap(still);
    }
    for (auto &c : open)
        close_connection(std::move(c));
}

void guarded_server::dispatch(std::unique_ptr<connection> c)
{
    size_t end = c->head_end();
    std::string head = c->buffer.substr(c->taken, end == std::string::npos ? std::string::npos : end + 2 - c->taken);
    std::string method = head.substr(0, head.find(' '));
    size_t target = head.find(' ');
    // The query is cut off, so /api/class/events?after=7 is looked up as /api/class/events.
    std::string path = target == std::string::npos ? "" : head.substr(target + 1, head.find_first_of(" ?\r", target + 1) - target - 1);
    // A request without a length or chunks has no body (RFC 9112, 6.3);
    // the library would wait for the connection's end instead.
    if (end != std::string::npos && (method == "POST" || method == "PUT" || method == "PATCH") &&
        !has_header(head, "content-length") && !has_header(head, "transfer-encoding"))
        c->buffer.insert(end + 2, "Content-Length: 0\r\n");
    if (method != "GET" || stream_paths_.count(path) == 0)
        return requests_->add(std::move(c));
    // The place is taken here and given back in answer() once the stream has ended; a refused one
    // gives it back at once.
    if (++streams_ > MAX_VIEWERS) {
        streams_--;
        return refuse_at_once(std::move(c), "503 Service Unavailable",
                              "{\"error\": \"too many viewers: at most 64 streams at once\"}");
    }
    stream_threads_->add(std::move(c));
}

void guarded_server::answer(std::unique_ptr<connection> c, bool stream)
{
    // A stream's connection is not reused: it belongs to a stream thread and ends with its answer.
    bool closed = false, close_after = stream || ending_ || !is_running();
    bool served;
    {
        connection_stream s(*c, monotonic_seconds() + BODY_DEADLINE_S);
        served = process_request(s, close_after, closed, nullptr);
    }
    if (stream)
        streams_--;
    // Bytes left after the request are a request sent before the answer
    // (which browsers never do) or the rest of one the library refused:
    // the connection ends, as it may at any request.
    if (!served || closed || close_after || ending_ || c->taken < c->buffer.size())
        return close_connection(std::move(c));
    // Everything in the buffer has been used up here, so clearing it drops no byte of a next
    // request.
    c->buffer.clear();
    c->taken = 0;
    c->idle = true;
    c->deadline = monotonic_seconds() + KEEP_ALIVE_S;
    {
        std::lock_guard<std::mutex> hold(lock_);
        arrived_.push_back(std::move(c));
    }
    wake_reader();
}

void guarded_server::close_connection(std::unique_ptr<connection> c)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // An address's entry goes with its last connection, so the map holds only addresses now
        // connected.
        auto count = per_client_.find(c->client);
        if (count != per_client_.end() && --count->second <= 0)
            per_client_.erase(count);
    }
    close(c->fd);
}

void guarded_server::refuse_at_once(std::unique_ptr<connection> c, const char *status, const std::string &json)
{
    // What the client sent is read first: a close with unread bytes would
    // reset the connection before the answer is read.
    char unread[4096];
    // This runs on the head reader too, so neither the reading nor the send may wait.
    while (recv(c->fd, unread, sizeof unread, MSG_DONTWAIT) > 0) {
    }
    std::string answer = std::string("HTTP/1.1 ") + status +
                         "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "Connection: close\r\nContent-Length: " +
                         std::to_string(json.size() + 1) + "\r\n\r\n" + json + "\n";
    if (send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // The client is gone already.
    }
    shutdown(c->fd, SHUT_WR);
    close_connection(std::move(c));
}

guarded_server::workers::workers(guarded_server &server, int count, bool streams)
    : server_(server), streams_(streams)
{
    for (int i = 0; i < count; i++)
        threads_.emplace_back([this] {
            for (;;) {
                std::unique_ptr<connection> c;
                {
                    std::unique_lock<std::mutex> hold(lock_);
                    more_.wait(hold, [this] { return ended_ || !waiting_.empty(); });
                    // A worker leaves only when ended_ is set and the queue is empty, so
                    // connections queued before end() are still answered.
                    if (waiting_.empty())
                        return;
                    c = std::move(waiting_.front());
                    waiting_.pop_front();
                }
                server_.answer(std::move(c), streams_);
            }
        });
}

void guarded_server::workers::add(std::unique_ptr<connection> c)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ended_) {
            waiting_.push_back(std::move(c));
            c = nullptr;
        }
    }
    // Still held only when end() has come first: no worker would pick it up, so it is closed here.
    if (c != nullptr)
        return server_.close_connection(std::move(c));
    more_.notify_one();
}

void guarded_server::workers::end()
{
    {
        // Set under the lock, or a worker between its test and its wait could miss the wake-up and
        // never be joined.
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
    }
    more_.notify_all();
    // join waits for answers under way, so open streams must be ending by themselves by now.
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}
