// What the broker made of a client, for the publisher and the class view
// alike: the fault, for the host's exit codes, and the sentence that says it.
#pragma once

#include "mqtt/broker_url.h"

#include <string>

enum class publish_fault {
    none,
    unreachable,       // no broker at the URL at start, or TLS with it failed
    login_refused,     // user name or password refused (or wanted and missing)
    not_authorised,    // the broker does not let this bench publish on its topics
    queue_failed,      // the queue could not be written
    bench_live,        // another publisher is live under the bench's name
};

struct publish_status {
    publish_fault fault = publish_fault::none;
    std::string sentence;
};

// What a TLS handshake refused by the broker at URL is said as.
std::string tls_refusal(const broker_url &url);
