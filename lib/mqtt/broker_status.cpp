/*
 * Turns a failed TLS connection into a sentence naming what to check.
 */
#include "mqtt/broker_status.h"

std::string tls_refusal(const broker_url &url)
{
    return "TLS with the broker at " + show_broker(url) +
           " failed: is --cafile the authority that signed its certificate, and is HOST the name in it?";
}
