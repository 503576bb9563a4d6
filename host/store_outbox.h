// The record store's outbox as the publisher's queue (store/record_store.h):
// what waits is on the disk, one transaction a message in and one out, so
// that it survives the run and the next run sends it first.
#pragma once

#include "mqtt/outbox.h"
#include "store/record_store.h"

class store_outbox : public message_queue {
public:
    // Keeps at most limit messages; the store is the caller's.
    store_outbox(record_store *store, int64_t limit) : store_(store), limit_(limit) {}
    queue_push push(const std::string &topic, const std::string &payload, int64_t seq, std::string *why) override;
    bool oldest(int count, std::vector<queued_message> *out, std::string *why) override;
    bool mark_sent(int64_t id, std::string *why) override;
    bool waiting(int64_t *count, std::string *why) override;
    // The store's last failure, for its exit code.
    const store_status &failure() const { return failure_; }

private:
    bool said(bool ok, std::string *why);

    record_store *store_;
    int64_t limit_;
    store_status failure_;
};
