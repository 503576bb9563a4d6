/*
 * Holds unacknowledged messages in memory, in the order pushed. oldest() only copies from the
 * front and mark_sent() alone removes, so a message already sent comes back from oldest() until it
 * is acknowledged. There is no lock here: callers must take turns.
 */
#include "mqtt/outbox.h"

#include <algorithm>

queue_push memory_queue::push(const std::string &topic, const std::string &payload, int64_t seq,
                              std::string *)
{
    if (static_cast<int64_t>(messages_.size()) >= limit_)
        return queue_push::full;
    messages_.push_back({next_id_++, topic, payload, seq});
    return queue_push::queued;
}

bool memory_queue::oldest(int count, std::vector<queued_message> *out, std::string *)
{
    // A negative count is taken as 0 and gives an empty list.
    size_t n = std::min(messages_.size(), static_cast<size_t>(std::max(count, 0)));
    out->assign(messages_.begin(), messages_.begin() + static_cast<long>(n));
    return true;
}

// Acknowledgements come in the order sent, as a rule; one out of order is
// found by its id.
bool memory_queue::mark_sent(int64_t id, std::string *)
{
    auto found = std::find_if(messages_.begin(), messages_.end(),
                              [id](const queued_message &m) { return m.id == id; });
    // An unknown id is no error: a second acknowledgement changes nothing.
    if (found != messages_.end())
        messages_.erase(found);
    return true;
}

bool memory_queue::waiting(int64_t *count, std::string *)
{
    *count = static_cast<int64_t>(messages_.size());
    return true;
}
