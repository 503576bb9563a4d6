/*
 * Passes the publisher's queue calls on to the record store and turns its results into the queue's
 * types. Each call lends failure_ to the store and then copies its sentence to the caller, on
 * success too.
 */
#include "store_outbox.h"

queue_push store_outbox::push(const std::string &topic, const std::string &payload, int64_t seq, std::string *why)
{
    push_result pushed = store_->outbox_push(topic, payload, seq, limit_, &failure_);
    *why = failure_.sentence;
    return pushed == push_result::queued ? queue_push::queued
           : pushed == push_result::full ? queue_push::full
                                          : queue_push::failed;
}

bool store_outbox::oldest(int count, std::vector<queued_message> *out, std::string *why)
{
    std::vector<outbox_message> got;
    bool read = store_->outbox_oldest(count, &got, &failure_);
    // What the caller had in out is gone even when the read fails.
    out->clear();
    for (const outbox_message &m : got)
        out->push_back({m.id, m.topic, m.payload, m.seq});
    return said(read, why);
}

bool store_outbox::mark_sent(int64_t id, std::string *why) { return said(store_->outbox_mark_sent(id, &failure_), why); }

bool store_outbox::waiting(int64_t *count, std::string *why) { return said(store_->outbox_count(count, &failure_), why); }

// The store call is an argument here, so it has finished with failure_ before the sentence is
// copied.
bool store_outbox::said(bool ok, std::string *why)
{
    *why = failure_.sentence;
    return ok;
}
