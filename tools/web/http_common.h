// What the front-ends' HTTP servers (the live view, the class view) share:
// the listening address, the server's set-up (its threads, the limits of a
// request, the plain answers of an error), binding with the reason of a
// refusal, JSON answers, and reading the page's files.
#pragma once

#include <httplib.h>

#include <string>

struct listen_address {
    std::string host;  // numeric IPv4
    int port = 0;      // 0: any free port
};

// HOST:PORT, HOST numeric IPv4 or localhost; false with the reason.
bool parse_listen_address(const std::string &text, listen_address *at, std::string *why);

// Bodies of control calls above this size get 413.
constexpr size_t MAX_BODY_BYTES = 16384;

// WORKERS threads; bodies up to MAX_BODY_BYTES; a short keep-alive; an
// error answered in a few plain words, an exception as 500.
void configure_http(httplib::Server &http, int workers);
// The port bound (the one given, or a free one for port 0), or 0 with the
// reason.
int bind_http(httplib::Server &http, const listen_address &at, std::string *why);

void answer_json(httplib::Response &res, int status, const std::string &json);
bool read_file(const std::string &path, std::string *content);
