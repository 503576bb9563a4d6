// The broker as the commands that reach one take it (publish, titrate,
// serve): --broker, --lab, --credentials and --cafile, checked before the
// broker is asked, and the exit code of what went wrong with it (50 to 56).
#pragma once

#include "mqtt/broker_url.h"
#include "mqtt/credentials.h"
#include "mqtt/publisher.h"

#include <CLI/CLI.hpp>

#include <string>

struct broker_options {
    std::string broker;             // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string lab = "lab";
    std::string credentials_path, cafile;
};

// The four options on a command; --broker required or not (serve needs it
// only with --class).
void add_broker_options(CLI::App &command, broker_options *options, bool broker_required);

struct broker_access {
    broker_url url;
    bool log_in = false;
    credentials login;
};

// Checks the URL, the lab's name, the credentials file and the CA file;
// answers EXIT_DONE or the exit code after saying why in one line.
int check_broker_options(const broker_options &options, broker_access *out);

// The publisher's settings for BENCH (its name checked too) from the
// options; answers as check_broker_options.
int publisher_settings(const broker_options &options, const std::string &bench, publisher_options *out);

// 50 to 56 for a fault of the broker's side; queue_failed has none here.
int broker_exit_code(publish_fault fault);
