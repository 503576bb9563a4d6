// The class on one screen, seen through the broker: a subscriber to every
// bench of one lab (vantrel/LAB/+/reading, .../state and .../titration)
// that keeps each bench's state, its recent samples and its last
// titration, for the class page, and with a keeper hands every sample to
// it as it arrives.
//
// What comes from the broker is outside input: a message is taken only
// when its topic names a bench by the rules of topics.h and its payload is
// a flat JSON object of the sample's fields, each key once, each value of
// its kind and within what the meter can show, its time ISO 8601; the page
// gets the values written anew by the tools' own JSON, never the bytes
// received. What it keeps is bounded whatever the broker brings: at most
// MAX_BENCHES benches (the first to come; the others are counted, not
// kept), KEPT_SAMPLES each, and the last KEPT_CHANGES changes for viewers
// that come back.
#pragma once

#include "mqtt/broker_status.h"
#include "mqtt/broker_url.h"
#include "mqtt/credentials.h"
#include "mqtt/topics.h"
#include "util/stream_event.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// A bench's sample as the class view keeps it; NaN for no value.
struct class_sample {
    std::string time, status;
    std::string run;        // the bench's run, as it said it (empty: not said)
    int64_t seq = 0;
    double ph, mv, celsius;
};

// Where the class view keeps what it takes, as it arrives (serve --class
// --db: the record store). Each call answers false with one sentence when
// it could not keep it.
class class_keeper {
public:
    virtual ~class_keeper() = default;
    // *duplicate: the bench's run holds that seq already (a message
    // delivered again after a reconnect).
    virtual bool keep(const std::string &lab, const std::string &bench, const class_sample &s, bool *duplicate,
                      std::string *why) = 0;
    // The bench said its run is over.
    virtual bool finished(const std::string &lab, const std::string &bench, std::string *why) = 0;
    // Keeping failed: the class view has left the broker, which holds what
    // comes next for it (its session persists).
    virtual void failed(const std::string &sentence) = 0;
};

struct class_view_options {
    broker_url url;
    std::string lab = "lab";
    bool log_in = false;
    credentials login;
    std::string cafile;
    int connect_timeout_ms = 5000;
    // With a keeper, the class view's session at the broker persists under
    // the client id (which must be given then): the broker keeps what the
    // benches send while the class view is down, and hands it over when it
    // comes back. Without one, nothing outlives the connection.
    class_keeper *keeper = nullptr;
    std::string client_id;
};

// How long the broker keeps a persistent class view's session, and the
// messages it queues for it, after it went away: a week of lessons.
constexpr uint32_t CLASS_SESSION_EXPIRY_S = 7 * 24 * 3600;

// A message payload read as a sample; false when it is not one.
bool parse_sample_payload(const std::string &payload, class_sample *out);

// The titration topic's payload, read back as it was published (its words
// and numbers written anew for the page by titration_json); false when it
// is not one. At most TITRATION_MAX_POINTS points are taken.
constexpr size_t TITRATION_MAX_POINTS = 5000;
bool parse_titration_payload(const std::string &payload, published_titration *out);

class class_view {
public:
    // The samples kept per bench, the most recent.
    static constexpr size_t KEPT_SAMPLES = 600;
    // The benches kept and shown: a room's, with room to spare.
    static constexpr size_t MAX_BENCHES = 100;
    // The changes kept for viewers that reconnect.
    static constexpr size_t KEPT_CHANGES = 2000;
    // The benches left out are told apart up to this many (8 bytes each);
    // past it the count stands still.
    static constexpr size_t LEFT_OUT_COUNTED = 100000;

    explicit class_view(class_view_options options);
    ~class_view();
    class_view(const class_view &) = delete;
    class_view &operator=(const class_view &) = delete;

    // Connects and subscribes; false with the reason (the faults of the
    // publisher: unreachable, login refused, not authorised to read).
    bool start(publish_status *why);
    void stop();

    // Every bench, as JSON: {"lab":..., "last": N, "broker": "up" or
    // "gone", "max_benches": N, "left_out": N, "benches":[{"bench", "state",
    // "samples":[...], "titration": {...} or null}...]}, benches by name;
    // left_out counts the benches past MAX_BENCHES that sent something.
    std::string json() const;
    // The changes after event SEQ (one a message taken, as JSON: {"bench",
    // "state", "sample"} or {"bench", "state", "titration"}; {"broker": "up"
    // or "gone"} when the connection to the broker comes or goes;
    // {"left_out": N} when more benches were left out, at most once a
    // second), waiting up to WAIT_MS for one. A viewer whose place is no
    // longer kept gets the one change {"reload": true}, numbered as the
    // last: what it missed is lost to it.
    std::vector<stream_event> after(uint64_t seq, int wait_ms, bool *closed) const;
    uint64_t last_seq() const;

    // Takes one message, as the client's thread does (for the tests); with
    // a keeper, kept before it is shown, and a duplicate not shown again.
    void take(const std::string &topic, const std::string &payload);

private:
    struct bench {
        std::string state = "unknown";
        std::deque<class_sample> samples;
        std::string titration = "null";  // the last one, as the page gets it
    };
    static void on_connect(mosquitto *, void *self, int reason, int flags, const struct mqtt5__property *);
    static void on_subscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                             const struct mqtt5__property *);
    static void on_message(mosquitto *, void *self, const mosquitto_message *m, const struct mqtt5__property *);
    static void on_disconnect(mosquitto *, void *self, int reason, const struct mqtt5__property *);
    void broker_is(bool up);
    // The broker has answered the connect, with its acceptance or a refusal.
    bool answered() const;
    void add_change(const std::string &json);  // lock_ held
    // A bench past MAX_BENCHES: counted, once a name.  lock_ held
    void leave_out(const std::string &name);
    void note(publish_fault fault, const std::string &sentence, bool subscribed);
    std::string bench_json(const std::string &name, const bench &b) const;

    class_view_options options_;
    mosquitto *client_ = nullptr;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, bench> benches_;
    std::deque<stream_event> changes_;
    std::unordered_set<uint64_t> left_out_;     // the names' hashes
    int64_t left_out_said_ms_ = 0;              // when the count was last a change
    size_t left_out_said_ = 0;
    uint64_t last_seq_ = 0;
    bool subscribed_ = false, closed_ = false, broker_up_ = false;
    bool keeping_failed_ = false;   // nothing is taken any more
    publish_status fault_;
};
