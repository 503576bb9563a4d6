// The topics a bench publishes on, and the messages it publishes there:
//   vantrel/LAB/BENCH/reading   each sample, JSON, QoS 1
//   vantrel/LAB/BENCH/titration the titration under way, whole at every new
//                               reading, and at its end: JSON, QoS 1, retained
//   vantrel/LAB/BENCH/state     online, finished (the run ended and said so) or
//                               offline (its last will: gone without a word),
//                               retained
//   homeassistant/sensor/BENCH/LAB_{ph,mv,celsius}/config
//                               the three sensors for Home Assistant, retained
//                               (the bench a level of its own, so that a
//                               broker's ACL can give each bench its own)
// LAB and BENCH are names of letters, digits, '-' and '_': nothing a topic
// filter or a discovery id would read as structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t NAME_MAX_LENGTH = 64;
constexpr char STATE_ONLINE[] = "online";
constexpr char STATE_OFFLINE[] = "offline";
constexpr char STATE_FINISHED[] = "finished";

// Answers false with one sentence naming the option when NAME cannot be used.
bool valid_name(const std::string &name, const char *option, std::string *why);

struct bench_topics {
    std::string reading, state, titration;
};
bench_topics topics_of(const std::string &lab, const std::string &bench);

// A sample as it is published. A channel without a value is null in the
// JSON; status is ok when all three gave a value, no value when none did,
// incomplete otherwise (as the live view says it).
struct published_sample {
    std::string time;       // when the sample's first reading began, ISO 8601
    int64_t seq = 0;        // 1, 2, ... within one run
    double ph = 0, mv = 0, celsius = 0;
    bool has_ph = false, has_mv = false, has_celsius = false;
    std::string bench;
    std::string run;        // the run's identifier (new_run_id)
};
std::string sample_json(const published_sample &s);

// A titration as it is published: each message holds it whole, so that a
// viewer who comes late, or missed one, has it all from the last. ML is
// the volume added so far; POINTS (mL, pH, a pH without a value NaN) the
// readings; the equivalence points those found so far; WORDS the summary
// as the commands say it. seq counts the run's titration messages from 1.
struct published_titration {
    std::string time;       // of its last reading
    int64_t seq = 0;
    bool finished = false;  // the last message of the titration
    double ml = 0;
    std::vector<std::pair<double, double>> points;
    std::vector<double> equivalence_ml, equivalence_ph;
    std::string words;
    std::string run;
};
std::string titration_json(const published_titration &t);

// A run's identifier, sixteen hexadecimal digits from the kernel's random
// bytes (the clock and process id where it has none to give): seq starts
// at 1 in every run, so (run, seq) is what tells one sample from another.
std::string new_run_id();

struct discovery_message {
    std::string topic, payload;
};
// The three sensors' discovery messages (retained), pointing at the bench's
// reading and state topics.
std::vector<discovery_message> discovery_messages(const std::string &lab, const std::string &bench);
