// The class view's HTTP server: every bench of a lab on one page, a tile a
// bench, fed from a class_source (the broker's subscriber, which serve
// --class makes). It never reads a meter, and it has no controls.
//
//   GET  /                     the class page (class.html): a tile a bench
//   GET  /bench?bench=NAME     one bench's full chart (bench.html)
//   GET  /api/class            every bench: its state and recent samples
//   GET  /api/class/events     one event a change (a sample or a state); id
//                              = the change's number; resumes after
//                              Last-Event-ID (or ?after=N)
#pragma once

#include "http_common.h"

#include <cstdint>
#include <string>
#include <vector>

class class_source {
public:
    virtual ~class_source() = default;
    // {"lab":..., "last": N, "benches":[{"bench","state","samples":[...]}...]}
    virtual std::string class_json() const = 0;
    // The changes after SEQ, waiting up to WAIT_MS for one; *closed once the
    // source has stopped.
    virtual std::vector<stream_event> changes_after(uint64_t seq, int wait_ms, bool *closed) const = 0;
    virtual uint64_t last_change() const = 0;
};

// Its stop() leaves the streams to the source: the source must be stopped
// first, so that every open stream ends.
class class_server : public view_server {
public:
    explicit class_server(const class_source &source);
    ~class_server() { stop(); }

private:
    void add_routes() override;
    void stream_changes(const httplib::Request &req, httplib::Response &res);

    const class_source &source_;
};
