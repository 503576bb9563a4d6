// A run's publication to the broker as it comes, for every command that
// reads the meter and publishes (publish; titrate and serve with
// --broker): the publisher over its queue (the store's outbox with --db,
// so that what waits outlives the run, else memory up to a limit), a sink
// that queues each sample for the reading topic, the titration whole at
// each new reading for the titration topic, and the end. One program
// reads the meter and feeds every sink: a bench never has to choose
// between titrating and being seen.
#pragma once

#include "recording/recording_run.h"

#include "chemistry/titration_estimate.h"
#include "mqtt/publisher.h"
#include "store_outbox.h"

#include <memory>

// The titration's message from its readings so far (POINTS, the volume
// ML added by the reading at TIME): the whole analysis of REQUEST, as
// analyze and the live page give it for the same readings (at the pace of
// a titration it takes milliseconds), and its words.
published_titration titration_message(const std::vector<titration_point> &points, double ml,
                                      const std::string &time, bool finished, const analysis_request &request);

class broker_feed {
public:
    // QUEUE_LIMIT: the samples kept in memory without a store.
    broker_feed(std::string bench, int64_t queue_limit);
    broker_feed(const broker_feed &) = delete;
    broker_feed &operator=(const broker_feed &) = delete;

    // After the run's open(): the queue looked at (*LEFT_BEFORE: what a
    // previous run left in the store's outbox) and the broker reached.
    // Answers EXIT_DONE, or the run given back with the reason said and
    // the exit code.
    int start(const publisher_options &settings, recording_run &run, int64_t *left_before);

    // Each sample to the reading topic, after the store's sink.
    sample_sink *samples() { return &sink_; }
    // The titration so far (or at its end) to the titration topic; its seq
    // is counted here. False with the reason, and failure_code() set.
    bool titration(published_titration t, std::string *why);

    // What waits sent for up to DRAIN_MS while the broker is there; the
    // bench said finished. Answers how many messages still wait.
    int64_t stop(int drain_ms) { return publisher_->stop(drain_ms); }
    // stop(), for a command whose publication is a part of its work: what
    // the broker did not take said (kept in the store's outbox at DB, or
    // lost), a fault said. Answers EXIT_DONE or the exit code.
    int end(int drain_ms, bool quiet, const std::string &db);
    mqtt_publisher &publisher() { return *publisher_; }
    bool on_disk() const { return outbox_ != nullptr; }
    // The exit code of a fault of the publisher's or of its queue.
    int exit_code_of(publish_fault fault) const;
    int failure_code() const { return exit_code_of(fault_); }

private:
    class to_broker : public sample_sink {
    public:
        explicit to_broker(broker_feed &feed) : feed_(feed) {}
        sink_answer take(const sample &s, std::string *why) override;
        int failure_code() const override { return feed_.failure_code(); }

    private:
        broker_feed &feed_;
    };
    bool submitted(bool queued, const publish_status &status, std::string *why);

    const std::string bench_;
    memory_queue in_memory_;
    std::unique_ptr<store_outbox> outbox_;
    std::unique_ptr<mqtt_publisher> publisher_;
    to_broker sink_{*this};
    publish_fault fault_ = publish_fault::none;
    int64_t titration_seq_ = 0;
};
