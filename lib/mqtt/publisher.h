// The publisher: one bench's samples to an MQTT broker, over libmosquitto.
//
// It first looks at the bench's retained state: a bench that is online
// already belongs to another publisher, which is left alone (the client id
// is the bench's, so a second connection would knock the first off). It
// logs in with a last will (offline, retained, on the bench's state
// topic), says online (retained) once the broker has accepted it, and then
// sends each sample from the queue with QoS 1: a message leaves the queue
// only when the broker has acknowledged it, so a broker that is away, a
// lost network or a restart costs nothing but time. A lost connection is
// taken up again with a back-off from 1 s to 5 s, in a fresh client, and
// what was not acknowledged is sent again from the queue in order (the
// duplicates QoS 1 allows, recognisable by seq).
//
// A network thread of its own owns the client; submit() only queues and
// wakes it, so that a reading never waits for the network.
#pragma once

#include "mqtt/broker_status.h"
#include "mqtt/broker_url.h"
#include "mqtt/credentials.h"
#include "mqtt/outbox.h"
#include "mqtt/topics.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

struct publisher_options {
    broker_url url;
    std::string lab = "lab", bench;
    bool log_in = false;
    credentials login;
    std::string cafile;          // mqtts: the authority; empty: the system's
    int keepalive_s = 10;
    bool ha_discovery = false;
    int connect_timeout_ms = 5000;
    // Says one line to the user (the broker gone or back, the queue full).
    std::function<void(const std::string &)> say;
};

class mqtt_publisher {
public:
    // The queue is the caller's and outlives the publisher.
    mqtt_publisher(publisher_options options, message_queue *queue);
    ~mqtt_publisher();
    mqtt_publisher(const mqtt_publisher &) = delete;
    mqtt_publisher &operator=(const mqtt_publisher &) = delete;

    // Connects, and answers once the broker has taken the bench's online
    // state (and its discovery messages), or with the reason it did not.
    bool start(publish_status *why);
    // Queues the sample for the reading topic. False when the queue could
    // not be written; a full queue keeps nothing and says so once.
    bool submit(const published_sample &s, publish_status *why);
    // Queues the titration, whole, for the titration topic, as submit().
    bool submit(const published_titration &t, publish_status *why);
    // A fault met since start (the broker refused a message, the queue failed).
    bool healthy(publish_status *why);
    // Sends what waits for up to drain_ms while the broker is there, says
    // finished and disconnects. Answers how many messages still wait.
    int64_t stop(int drain_ms);

    // Samples a full queue did not keep.
    int64_t dropped() const { return dropped_; }
    // This run's identifier, in every sample it publishes.
    const std::string &run() const { return run_; }

private:
    enum class link { down, connecting, up };

    bool bench_is_live(std::string *why);
    bool queue_message(const std::string &topic, const std::string &payload, int64_t seq, publish_status *why);
    bool make_client();
    void drop_client();
    bool connect_now(bool blocking, std::string *why);
    void network_loop();
    bool service_socket();
    void send_from_queue();
    void send_presence();
    void lose_link(const std::string &why);
    void fail(publish_fault fault, const std::string &sentence);
    void wake();
    bool queue_empty();
    std::string connack_sentence(int reason) const;

    static void on_connect(mosquitto *, void *self, int reason, int flags, const struct mqtt5__property *);
    static void on_disconnect(mosquitto *, void *self, int reason, const struct mqtt5__property *);
    static void on_publish(mosquitto *, void *self, int mid, int reason, const struct mqtt5__property *);

    publisher_options options_;
    bench_topics topics_;
    message_queue *queue_;
    mosquitto *client_ = nullptr;
    int wake_fd_ = -1;
    std::thread network_;

    // Guarded by lock_: the queue, the state the caller waits on.
    std::mutex lock_;
    std::condition_variable changed_;
    publish_status fault_;
    bool started_ = false;          // the first online was acknowledged
    bool stopping_ = false;
    bool finished_ = false;         // the network thread has ended
    int64_t drain_until_ms_ = 0;
    bool full_said_ = false;
    int64_t dropped_ = 0;
    std::string run_ = new_run_id();

    // The network thread's own.
    link link_ = link::down;
    bool ever_up_ = false;
    bool gone_said_ = false;
    int backoff_ms_ = 1000;
    int64_t next_attempt_ms_ = 0;
    std::map<int, int64_t> in_flight_;      // message id -> queue id
    std::map<int, const char *> presence_;  // message id -> what it said
    bool finished_sent_ = false;
};
