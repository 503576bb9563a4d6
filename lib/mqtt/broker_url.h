// Where the publisher finds its broker: mqtt://HOST[:PORT] (plain TCP, port
// 1883 by default) or mqtts://HOST[:PORT] (TLS, port 8883). HOST is a name,
// an IPv4 address or an IPv6 address in brackets. A user name or password
// in the URL is refused: it would show in the process list and the shell's
// history, so credentials come from a file.
#pragma once

#include <string>

struct broker_url {
    std::string host;
    int port = 0;
    bool tls = false;
};

constexpr int MQTT_PORT = 1883;
constexpr int MQTTS_PORT = 8883;

// Answers false with one sentence in *why when the text is no broker URL.
bool parse_broker_url(const std::string &text, broker_url *url, std::string *why);

// HOST:PORT as a user reads it ([HOST]:PORT for IPv6).
std::string show_broker(const broker_url &url);
