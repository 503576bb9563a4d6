// The publisher's queue: every message waits here, in the order given,
// until the broker has acknowledged it. The record store's outbox keeps it
// on disk, so that a broker away or a restart loses nothing; without a
// store the queue lives in memory for the run.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct queued_message {
    int64_t id;             // increasing in the order of sending
    std::string topic, payload;
    int64_t seq;
};

enum class queue_push { queued, full, failed };

class message_queue {
public:
    virtual ~message_queue() = default;
    // Full: `limit` messages wait already; nothing is kept then.
    virtual queue_push push(const std::string &topic, const std::string &payload, int64_t seq,
                            std::string *why) = 0;
    // Up to `count` messages, oldest first.
    virtual bool oldest(int count, std::vector<queued_message> *out, std::string *why) = 0;
    virtual bool mark_sent(int64_t id, std::string *why) = 0;
    virtual bool waiting(int64_t *count, std::string *why) = 0;
};

class memory_queue : public message_queue {
public:
    explicit memory_queue(int64_t limit) : limit_(limit) {}
    queue_push push(const std::string &topic, const std::string &payload, int64_t seq,
                    std::string *why) override;
    bool oldest(int count, std::vector<queued_message> *out, std::string *why) override;
    bool mark_sent(int64_t id, std::string *why) override;
    bool waiting(int64_t *count, std::string *why) override;

private:
    int64_t limit_;
    int64_t next_id_ = 1;
    std::deque<queued_message> messages_;
};
