/*
 * Turns a bench's samples and titrations into the JSON it publishes, and names the topics they go
 * to. topics_of is the one source of the bench's topic names, and discovery_messages takes its
 * topics from there, so a sensor points at the topic its samples use. The JSON is put together as
 * text, with strings passed through json_string. Nothing here sends anything or keeps state
 * between calls. Names go into topics and ids as they are, so valid_name has to accept them first.
 */
#include "mqtt/topics.h"

#include "util/json_text.h"

#include <cstdio>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

bool valid_name(const std::string &name, const char *option, std::string *why)
{
    // The length is checked first, so an empty or overlong name gets this message and is not
    // quoted back. *why is written only on refusal.
    if (name.empty() || name.size() > NAME_MAX_LENGTH) {
        *why = std::string(option) + " must be 1 to " + std::to_string(NAME_MAX_LENGTH) + " characters long";
        return false;
    }
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The cast makes one comparison do for both ends of the digits: '/' lies one below '0', so
        // -1 wraps to a huge unsigned value and is refused like anything above '9'. The ranges are
        // plain ASCII, so no byte of a UTF-8 letter passes.
        if (!letter && static_cast<unsigned>(c - '0') >= 10U && c != '-' && c != '_') {
            *why = std::string(option) + " \"" + name + "\" may hold only letters, digits, - and _";
            return false;
        }
    }
    return true;
}

bench_topics topics_of(const std::string &lab, const std::string &bench)
{
    std::string base = "vantrel/" + lab + "/" + bench + "/";
    // Filled by position: the order must stay that of bench_topics' members, reading, state,
    // titration.
    return {base + "reading", base + "state", base + "titration"};
}

namespace {

std::string value_or_null(bool has, double value) { return has ? json_number(value) : "null"; }

const char *status_of(const published_sample &s)
{
    // Counts the channels that gave a value: 3 is ok, 0 is no value, and 1 or 2 is incomplete.
    int values = (s.has_ph ? 1 : 0) + (s.has_mv ? 1 : 0) + (s.has_celsius ? 1 : 0);
    return values == 3 ? "ok" : values == 0 ? "no value" : "incomplete";
}

// One row per Home Assistant sensor. The key must be spelled as the field in sample_json, since
// the value template reads value_json.KEY; renaming one without the other leaves the sensor
// without a value.
struct sensor {
    const char *key;        // the sample's JSON field, and the sensor's id
    const char *title;
    const char *device_class;
    const char *unit;       // empty: none
};

// pH has no unit for Home Assistant: a unit would make it a quantity to
// convert.
constexpr sensor SENSORS[] = {
    {"ph", "pH", "ph", ""},
    {"mv", "electrode potential", "voltage", "mV"},
    {"celsius", "temperature", "temperature", "\u00b0C"},
};

}  // namespace

std::string sample_json(const published_sample &s)
{
    // An absent channel is written as null by its has_ flag, so the 0 its member starts with is
    // not mistaken for a measurement.
    return "{\"time\":" + json_string(s.time) + ",\"run\":" + json_string(s.run) +
           ",\"seq\":" + std::to_string(s.seq) +
           ",\"ph\":" + value_or_null(s.has_ph, s.ph) + ",\"mv\":" + value_or_null(s.has_mv, s.mv) +
           ",\"celsius\":" + value_or_null(s.has_celsius, s.celsius) + ",\"status\":" +
           json_string(status_of(s)) + ",\"bench\":" + json_string(s.bench) + "}";
}

std::string titration_json(const published_titration &t)
{
    std::string points;
    // The separator depends on whether anything has been written yet, so there is no trailing
    // comma. Two readings give "[0,3.1],[0.5,3.2]"; the outer brackets are added below, which
    // makes an empty titration "[]".
    for (const auto &p : t.points)
        points += (points.empty() ? "[" : ",[") + json_number(p.first) + "," + json_number(p.second) + "]";
    auto numbers = [](const std::vector<double> &values) {
        std::string out;
        for (double v : values)
            out += (out.empty() ? "" : ",") + json_number(v);
        return "[" + out + "]";
    };
    return "{\"time\":" + json_string(t.time) + ",\"run\":" + json_string(t.run) + ",\"seq\":" +
           std::to_string(t.seq) + ",\"state\":" + (t.finished ? "\"finished\"" : "\"running\"") +
           ",\"ml\":" + json_number(t.ml) + ",\"points\":[" + points + "],\"equivalence_ml\":" + numbers(t.equivalence_ml) + ",\"equivalence_ph\":" +
           numbers(t.equivalence_ph) + ",\"words\":" + json_string(t.words) + "}";
}

std::string new_run_id()
{
    uint64_t bits = 0;
    // With GRND_NONBLOCK the call fails instead of waiting when the kernel's random source is not
    // ready yet. A failed or short read falls back to seconds in the upper half, mixed with
    // nanoseconds and the process id.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(getpid()) << 20);
    }
    // Sixteen digits and the closing NUL. The zero padding keeps the width fixed for small values
    // too.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

std::vector<discovery_message> discovery_messages(const std::string &lab, const std::string &bench)
{
    bench_topics topics = topics_of(lab, bench);
    std::string device_id = "vantrel_" + lab + "_" + bench;
    std::vector<discovery_message> out;
    for (const sensor &s : SENSORS) {
        // For lab "a" and bench "b" the first id is "vantrel_a_b_ph". It comes only from the names
        // and the key, so it stays the same from run to run.
        std::string id = device_id + "_" + s.key;
        std::string payload = "{\"name\":" + json_string(s.title) + ",\"unique_id\":" + json_string(id) +
                              ",\"object_id\":" + json_string(id) +
                              ",\"state_topic\":" + json_string(topics.reading) +
                              ",\"value_template\":" + json_string(std::string("{{ value_json.") + s.key + " }}") +
                              ",\"availability_topic\":" + json_string(topics.state) +
                              ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
                              // A finished bench is as unavailable as a lost one.
                              ",\"availability_template\":\"{{ 'online' if value == 'online' else 'offline' }}\"" +
                              ",\"device_class\":" + json_string(s.device_class) +
                              ",\"state_class\":\"measurement\"";
        if (*s.unit)
            payload += ",\"unit_of_measurement\":" + json_string(s.unit);
        // The three sensors carry the same device identifier, by which Home Assistant groups them
        // under one device.
        payload += ",\"device\":{\"identifiers\":[" + json_string(device_id) +
                   "],\"name\":" + json_string("pH meter " + lab + "/" + bench) +
                   ",\"manufacturer\":\"vantrel\"}}";
        out.push_back({"homeassistant/sensor/" + bench + "/" + lab + "_" + s.key + "/config", payload});
    }
    return out;
}
