// cpp-httplib's server with its connections kept from starving it. The
// library gives each connection a thread of its pool from its accept to
// its close, so clients that send their head slowly, or hold event
// streams, can take every thread. Here the library's pool only hands each
// connection over; one thread reads the heads of all connections at once,
// each head within a deadline; a complete head goes to a thread of the
// requests (the page, the API), or, for an event stream, to one of the
// streams' own, at most MAX_VIEWERS of them: one more is answered 503 at
// once. A client holds at most MAX_CONNECTIONS_PER_CLIENT connections. A
// connection kept alive goes back to the head reader between requests. A
// request without a length has no body, as HTTP has it (the library
// would wait for the connection's end).
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The streams a server holds open at once; one more gets 503.
constexpr int MAX_VIEWERS = 64;
// The threads that answer the page's files and the API.
constexpr int REQUEST_THREADS = 8;
// One address's open connections at once; a browser opens six at most.
constexpr int MAX_CONNECTIONS_PER_CLIENT = 16;
// A request's whole head, from its first byte (or the connection's
// opening), and then its body, must come within these.
constexpr int HEAD_DEADLINE_S = 5;
constexpr int BODY_DEADLINE_S = 10;
// How long a connection kept alive waits for its next request.
constexpr int KEEP_ALIVE_S = 2;

class guarded_server : public httplib::Server {
public:
    guarded_server();
    ~guarded_server() override;

    // Requests of GET PATH are event streams.
    void add_stream_path(const std::string &path) { stream_paths_.insert(path); }
    // Closes every connection and ends the threads; after stop().
    void end_connections();

    struct connection;

private:
    bool process_and_close_socket(socket_t sock) override;
    void read_heads();
    void dispatch(std::unique_ptr<connection> c);
    void answer(std::unique_ptr<connection> c, bool stream);
    void close_connection(std::unique_ptr<connection> c);
    void refuse_at_once(std::unique_ptr<connection> c, const char *status, const std::string &json);
    void wake_reader();

    // Threads that answer the connections handed to them.
    class workers {
    public:
        workers(guarded_server &server, int count, bool streams);
        void add(std::unique_ptr<connection> c);
        void end();

    private:
        guarded_server &server_;
        const bool streams_;
        std::mutex lock_;
        std::condition_variable more_;
        std::deque<std::unique_ptr<connection>> waiting_;
        bool ended_ = false;
        std::vector<std::thread> threads_;
    };

    std::set<std::string> stream_paths_;
    std::mutex lock_;
    std::map<std::string, int> per_client_;            // open connections of each address
    std::vector<std::unique_ptr<connection>> arrived_;  // for the head reader
    std::atomic<int> streams_{0};
    std::atomic<bool> ending_{false};
    int wake_[2] = {-1, -1};
    std::thread head_reader_;
    std::unique_ptr<workers> requests_, stream_threads_;
};
