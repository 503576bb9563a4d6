/*
 * Turns MQTT messages into a live picture of a lab's benches that viewers can load once and then
 * follow. A message enters through on_message and goes to take, which checks its topic, parses its
 * payload strictly, hands a sample to the keeper if there is one, then updates the bench and
 * records a numbered change. Viewers read the whole state with json and continue from its number
 * with after. start runs the connection in the caller's thread until the broker answers, then
 * leaves it to the client's own thread; stop ends both the connection and the waiting. lock_
 * guards what those threads share, and changed_ wakes start and after.
 */
#include "mqtt/class_view.h"

#include "util/json_text.h"
#include "util/meter_facts.h"
#include "util/time_format.h"
#include "util/stop_signals.h"
#include "mqtt/topics.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PAYLOAD_MAX_BYTES = 4096;
// Titrations need the larger limit because they carry a whole curve: 131072 bytes spread over
// TITRATION_MAX_POINTS (5000) leave about 26 bytes a point, enough for a pair such as
// [12.345,7.01] and its comma.
constexpr size_t TITRATION_MAX_BYTES = 128 * 1024;

// These four characters are the whitespace JSON allows; isspace would also let a form feed or
// vertical tab through.
void skip_space(const std::string &text, size_t *at)
{
    while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t' || text[*at] == '\n' || text[*at] == '\r'))
        (*at)++;
}

// A JSON string with no escapes but those the tools write (\" \\ \/, a
// control character as \u00XX, U+FFFD for a byte that was not UTF-8);
// false for anything else.
bool read_string(const std::string &text, size_t *at, std::string *out)
{
    // *at moves past the closing quote on success and stays where it was on failure, though *out
    // may then hold part of the text.
    if (*at >= text.size() || text[*at] != '"')
        return false;
    out->clear();
    for (size_t i = *at + 1; i < text.size(); i++) {
        char c = text[i];
        if (c == '"') {
            *at = i + 1;
            return true;
        }
        // The cast matters where char is signed: without it the bytes of a UTF-8 character would
        // be negative and refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c == '\\') {
            if (++i >= text.size())
                return false;
            if (text[i] == 'u') {
                std::string hex = text.substr(i + 1, 4);
                char *end = nullptr;
                // The digits are checked one by one because strtoul alone would also take a sign
                // or leading spaces. When they fail, end stays null, so the test below refuses the
                // escape whatever the code.
                bool digits = hex.size() == 4 && std::all_of(hex.begin(), hex.end(), [](char h) {
                                  return isxdigit(static_cast<unsigned char>(h)) != 0;
                              });
                unsigned long code = digits ? strtoul(hex.c_str(), &end, 16) : 0x20;
                if (end != hex.c_str() + 4 || (code >= 0x20 && code != 0x7f && code != 0xfffd))
                    return false;
                *out += code == 0xfffd ? std::string("\xef\xbf\xbd") : std::string(1, static_cast<char>(code));
                // Skips the four digits; the loop's own i++ then steps past the last of them.
                i += 4;
                continue;
            }
            if (text[i] != '"' && text[i] != '\\' && text[i] != '/')
                return false;
            c = text[i];
        }
        *out += c;
    }
    return false;
}

// A number as JSON writes one (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?)
// or null (NaN); false for anything else: a hexadecimal number, a sign
// +, a point without digits, "Infinity", or a value past a double's range.
bool read_number(const std::string &text, size_t *at, double *out)
{
    // The null case leaves NaN in *out, which the rest of the code reads as "no value". On failure
    // neither *at nor *out changes.
    if (text.compare(*at, 4, "null") == 0) {
        *at += 4;
        *out = NAN;
        return true;
    }
    size_t i = *at;
    // Advances the shared i over a run of digits and returns its length. The unsigned cast makes
    // one comparison do for both ends: a character below '0' wraps round to a huge number.
    auto digits = [&] {
        size_t first = i;
        while (i < text.size() && static_cast<unsigned>(text[i] - '0') < 10U)
            i++;
        return i - first;
    };
    if (i < text.size() && text[i] == '-')
        i++;
    size_t whole = i;
    // The count is tested first, so text[whole] is known to exist. "0" and "0.5" pass; "01" is
    // refused because two digits start with a zero.
    if (digits() == 0 || (text[whole] == '0' && i - whole > 1))
        return false;
    if (i < text.size() && text[i] == '.') {
        i++;
        if (digits() == 0)
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            i++;
        if (digits() == 0)
            return false;
    }
    // Only the part that matched the grammar goes to strtod, which would otherwise accept
    // hexadecimal or "inf". Text after the number is left for the caller: "12abc" reads as 12 and
    // the caller then fails on the a.
    std::string number = text.substr(*at, i - *at);
    errno = 0;
    double value = strtod(number.c_str(), nullptr);
    if (errno != 0 || !std::isfinite(value))
        return false;
    *at = i;
    *out = value;
    return true;
}

// A channel's value within what the meter can show, or none.
bool shown_by_meter(double value, double lowest, double highest)
{
    return std::isnan(value) || (value >= lowest && value <= highest);
}

// Takes one punctuation mark with the space around it. On false the mark is still unread, though
// space before it may be skipped, so callers can use it to probe for an optional comma or closing
// bracket.
bool take_char(const std::string &text, size_t *at, char c)
{
    skip_space(text, at);
    if (*at >= text.size() || text[*at] != c)
        return false;
    (*at)++;
    skip_space(text, at);
    return true;
}

// [ITEM, ...], at most LIMIT items, each read by READ_ONE.
template <typename Item, typename Read>
bool read_list(const std::string &text, size_t *at, size_t limit, std::vector<Item> *out, Read read_one)
{
    out->clear();
    if (!take_char(text, at, '['))
        return false;
    if (take_char(text, at, ']'))
        return true;
    // A comma must be followed by another item: in "[1,]" read_one meets the bracket and fails. An
    // item past the limit fails the whole list rather than being dropped, so a caller never gets a
    // shortened one.
    do {
        Item item;
        if (out->size() >= limit || !read_one(&item))
            return false;
        out->push_back(item);
    } while (take_char(text, at, ','));
    return take_char(text, at, ']');
}

// [N, ...] of numbers or nulls; PAIRS: [[N, N], ...].
bool read_numbers(const std::string &text, size_t *at, size_t limit, std::vector<double> *out)
{
    return read_list(text, at, limit, out, [&](double *value) { return read_number(text, at, value); });
}

bool read_pairs(const std::string &text, size_t *at, size_t limit, std::vector<std::pair<double, double>> *out)
{
    return read_list(text, at, limit, out, [&](std::pair<double, double> *pair) {
        std::vector<double> two;
        // The limit of 2 refuses a third number as it is met; the size test refuses [] and [7].
        if (!read_numbers(text, at, 2, &two) || two.size() != 2)
            return false;
        *pair = {two[0], two[1]};
        return true;
    });
}

}  // namespace

// Fills a local copy and assigns it to *out at the very end, so a refused payload leaves the
// caller's value as it was. An unknown key refuses the payload, and seq, points, a valid time and
// a known state are required.
bool parse_titration_payload(const std::string &payload, published_titration *out)
{
    if (payload.size() > TITRATION_MAX_BYTES)
        return false;
    published_titration t;
    t.ml = NAN;
    std::string state;
    size_t at = 0;
    if (!take_char(payload, &at, '{'))
        return false;
    bool has_seq = false, has_points = false;
    do {
        std::string key, text;
        double number = NAN;
        if (!read_string(payload, &at, &key) || !take_char(payload, &at, ':'))
            return false;
        bool ok = true;
        if (key == "time" || key == "run" || key == "state" || key == "words") {
            ok = read_string(payload, &at, &text);
            if (key == "time")
                t.time = text;
            else if (key == "run")
                t.run = text;
            else if (key == "state")
                state = text;
            else
                t.words = text;
        } else if (key == "seq") {
            // Up to 9007199254740992 (2 to the power 53) a double holds every whole number
            // exactly, so the cast loses nothing. A null seq arrives as NaN, fails number >= 1 and
            // never reaches the cast.
            ok = read_number(payload, &at, &number) && number >= 1 && number <= 9007199254740992.0 &&
                 number == std::floor(number);
            t.seq = ok ? static_cast<int64_t>(number) : 0;
            has_seq = ok;
        } else if (key == "ml") {
            ok = read_number(payload, &at, &t.ml);
        } else if (key == "points") {
            ok = has_points = read_pairs(payload, &at, TITRATION_MAX_POINTS, &t.points);
        } else if (key == "equivalence_ml" || key == "equivalence_ph") {
            ok = read_numbers(payload, &at, TITRATION_MAX_POINTS,
                              key == "equivalence_ml" ? &t.equivalence_ml : &t.equivalence_ph);
        } else {
            return false;
        }
        if (!ok)
            return false;
        skip_space(payload, &at);
    } while (take_char(payload, &at, ','));
    // take_char has already skipped the space after the brace, so at must now stand at the end;
    // anything further is refused. The equivalence lists are matched by position, hence the equal
    // sizes.
    if (!take_char(payload, &at, '}') || at != payload.size() || !has_seq || !has_points ||
        !is_iso8601_time(t.time) ||
        (state != "running" && state != "finished") || t.equivalence_ml.size() != t.equivalence_ph.size())
        return false;
    t.finished = state == "finished";
    *out = t;
    return true;
}

bool parse_sample_payload(const std::string &payload, class_sample *out)
{
    if (payload.size() > PAYLOAD_MAX_BYTES)
        return false;
    class_sample s;
    s.ph = s.mv = s.celsius = NAN;
    bool has_seq = false, has_time = false;
    std::vector<std::string> keys;
    size_t at = 0;
    skip_space(payload, &at);
    if (at >= payload.size() || payload[at++] != '{')
        return false;
    // The closing brace is accepted here in the first round alone, so a comma before it, as in
    // {"seq":1,}, is refused: the next round wants a key. An empty object leaves the loop but
    // fails below for want of seq and time.
    for (bool first = true;; first = false) {
        skip_space(payload, &at);
        if (at < payload.size() && payload[at] == '}' && first) {
            at++;
            break;
        }
        std::string key, text;
        double number = NAN;
        if (!read_string(payload, &at, &key))
            return false;
        skip_space(payload, &at);
        if (at >= payload.size() || payload[at++] != ':')
            return false;
        skip_space(payload, &at);
        // The kind is settled by the first character and checked against the key further down, so
        // "seq":"5" or "time":null falls through to the refusal.
        bool is_text = at < payload.size() && payload[at] == '"';
        if (is_text ? !read_string(payload, &at, &text) : !read_number(payload, &at, &number))
            return false;
        // Every key once: a second value would be one the tools never wrote.
        if (std::find(keys.begin(), keys.end(), key) != keys.end() || keys.size() >= 16)
            return false;
        keys.push_back(key);
        if (key == "time" && is_text) {
            s.time = text;
            has_time = true;
        } else if (key == "status" && is_text && (text == "ok" || text == "incomplete" || text == "no value")) {
            s.status = text;
        } else if (key == "seq" && !is_text && number >= 1 && number <= 9007199254740992.0 &&
                   number == std::floor(number)) {
            s.seq = static_cast<int64_t>(number);
            has_seq = true;
        } else if ((key == "ph" || key == "mv" || key == "celsius") && !is_text) {
            (key == "ph" ? s.ph : key == "mv" ? s.mv : s.celsius) = number;
        } else if (key == "run" && is_text && text.size() <= 64) {
            // The run may be at most 64 bytes; a longer one refuses the whole sample.
            s.run = text;
        } else if (!(key == "bench" && is_text)) {
            // A bench key is accepted as text and dropped, because take names the bench from the
            // topic.
            return false;
        }
        skip_space(payload, &at);
        if (at < payload.size() && payload[at] == ',') {
            at++;
            continue;
        }
        if (at < payload.size() && payload[at] == '}') {
            at++;
            break;
        }
        return false;
    }
    skip_space(payload, &at);
    if (at != payload.size() || !has_seq || !has_time || !is_iso8601_time(s.time) ||
        !shown_by_meter(s.ph, PH_SHOWN_MIN, PH_SHOWN_MAX) || !shown_by_meter(s.mv, MV_SHOWN_MIN, MV_SHOWN_MAX) ||
        !shown_by_meter(s.celsius, CELSIUS_SHOWN_MIN, CELSIUS_SHOWN_MAX))
        return false;
    *out = s;
    return true;
}

class_view::class_view(class_view_options options) : options_(std::move(options)) {}

class_view::~class_view()
{
    // The client's thread reads options_ in its callbacks, so it must have ended before the
    // password is overwritten and the members go.
    stop();
    options_.login.password.assign(options_.login.password.size(), '\0');
}

// Records what start is waiting for. The first fault stays, so a later one cannot replace the
// reason start reports, and subscribed_ once true is never reset by a reconnect.
void class_view::note(publish_fault fault, const std::string &sentence, bool subscribed)
{
    std::lock_guard<std::mutex> held(lock_);
    if (fault != publish_fault::none && fault_.fault == publish_fault::none)
        fault_ = {fault, sentence};
    subscribed_ = subscribed_ || subscribed;
    changed_.notify_all();
}

void class_view::on_connect(mosquitto *client, void *self_, int reason, int, const mosquitto_property *)
{
    auto *self = static_cast<class_view *>(self_);
    if (reason != 0) {
        bool login = reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
        std::string broker = "the broker at " + show_broker(self->options_.url);
        self->note(login ? publish_fault::login_refused : publish_fault::unreachable,
                   !login ? broker + " refused the connection: " + mosquitto_reason_string(reason)
                   : self->options_.log_in ? broker + " refused the user name or password of the credentials file"
                                           : broker + " wants a user name and password: give them with --credentials FILE",
                   false);
        return;
    }
    self->broker_is(true);
    // Subscribed again on every connection: a session that is not kept
    // has none, and a kept one takes it as it is.
    std::string base = "vantrel/" + self->options_.lab + "/+/";
    char reading[256], state[256], titration[256];
    snprintf(reading, sizeof reading, "%sreading", base.c_str());
    snprintf(state, sizeof state, "%sstate", base.c_str());
    snprintf(titration, sizeof titration, "%stitration", base.c_str());
    char *topics[] = {reading, state, titration};
    // Asked for at QoS 1, which means at least once: the broker may deliver a message again, and
    // the keeper's duplicate flag is there for that.
    mosquitto_subscribe_multiple(client, nullptr, 3, topics, 1, 0, nullptr);
}

void class_view::on_disconnect(mosquitto *, void *self_, int, const mosquitto_property *)
{
    static_cast<class_view *>(self_)->broker_is(false);
}

void class_view::broker_is(bool up)
{
    std::lock_guard<std::mutex> held(lock_);
    // A repeated report of the same state adds no change, so failed reconnects do not fill the
    // list viewers read.
    if (broker_up_ == up)
        return;
    broker_up_ = up;
    add_change(up ? "{\"broker\":\"up\"}" : "{\"broker\":\"gone\"}");
}

void class_view::add_change(const std::string &json)
{
    // Numbers start at 1 and rise by one with no gaps, even as old entries drop off the front.
    // after relies on this to tell from the front entry whether a viewer missed something.
    changes_.push_back({++last_seq_, json});
    if (changes_.size() > KEPT_CHANGES)
        changes_.pop_front();
    changed_.notify_all();
}

void class_view::leave_out(const std::string &name)
{
    // FNV-1a: a name's 64 bits, so that the count costs 8 bytes a bench.
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ULL;
    if (left_out_.size() < LEFT_OUT_COUNTED)
        left_out_.insert(hash);
    int64_t now = monotonic_milliseconds();
    // The first name is announced at once, later growth at most once a second and with the next
    // left-out message. Example: 1 announced at 0 ms, five names known by 300 ms, nothing said; a
    // message at 1200 ms announces 5. json gives the current count meanwhile.
    if (left_out_.size() == left_out_said_ || (left_out_said_ != 0 && now - left_out_said_ms_ < 1000))
        return;
    left_out_said_ = left_out_.size();
    left_out_said_ms_ = now;
    add_change("{\"left_out\":" + std::to_string(left_out_said_) + "}");
}

void class_view::on_subscribe(mosquitto *, void *self_, int, int count, const int *granted, const mosquitto_property *)
{
    auto *self = static_cast<class_view *>(self_);
    // A granted value of 0x80 or more is a refusal in MQTT. One refused topic of the three counts
    // as a fault, since the page would lack part of its data.
    for (int i = 0; i < count; i++)
        if (granted[i] >= 0x80) {
            self->note(publish_fault::not_authorised,
                       "the broker at " + show_broker(self->options_.url) + " does not let " +
                           (self->options_.log_in ? "user " + self->options_.login.user : "an anonymous user") +
                           " read the benches of lab " + self->options_.lab,
                       false);
            return;
        }
    self->note(publish_fault::none, "", true);
}

void class_view::on_message(mosquitto *, void *self_, const mosquitto_message *m, const mosquitto_property *)
{
    auto *self = static_cast<class_view *>(self_);
    self->take(m->topic, std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)));
}

void class_view::take(const std::string &topic, const std::string &payload)
{
    std::string prefix = "vantrel/" + options_.lab + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0)
        return;
    std::string rest = topic.substr(prefix.size());
    size_t slash = rest.find('/');
    // For "vantrel/lab/b1/reading" the name is b1 and the kind reading. A further level would make
    // the kind "reading/x", and a missing slash leaves it empty; both are refused.
    std::string name = rest.substr(0, slash), kind = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::string why;
    if (!valid_name(name, "bench", &why) || (kind != "reading" && kind != "state" && kind != "titration"))
        return;
    class_sample s;
    published_titration t;
    if (kind == "state" && payload != STATE_ONLINE && payload != STATE_OFFLINE && payload != STATE_FINISHED)
        return;
    if (kind == "reading" && !parse_sample_payload(payload, &s))
        return;
    if (kind == "titration" && !parse_titration_payload(payload, &t))
        return;

    // Parsing is finished by now, so bad payloads never take the lock. The keeper is called with
    // lock_ held: it must not call back into json, after, last_seq or stop, which lock the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> held(lock_);
    if (keeping_failed_)
        return;
    auto known = benches_.find(name);
    if (known == benches_.end() && benches_.size() >= MAX_BENCHES)
        return leave_out(name);
    // The keeper comes before the bench is created or changed, so viewers never see a sample that
    // was not kept. Titrations are not handed to it.
    if (options_.keeper) {
        bool duplicate = false, kept = true;
        if (kind == "reading")
            kept = options_.keeper->keep(options_.lab, name, s, &duplicate, &why);
        else if (payload == STATE_FINISHED)
            kept = options_.keeper->finished(options_.lab, name, &why);
        if (!kept) {
            // What the broker brings from now on waits there, in the
            // session it keeps, rather than being taken and lost.
            keeping_failed_ = true;
            if (client_)
                mosquitto_disconnect(client_);
            options_.keeper->failed(why);
            return;
        }
        if (duplicate)
            return;
    }
    bench &b = known != benches_.end() ? known->second : benches_[name];
    if (kind == "titration") {
        b.titration = titration_json(t);
        add_change("{\"bench\":" + json_string(name) + ",\"state\":" + json_string(b.state) +
                   ",\"titration\":" + b.titration + "}");
        return;
    }
    std::string sample_text = "null";
    if (kind == "state") {
        b.state = payload;
    } else {
        // A sample means the bench is there, whatever the state said last.
        b.state = STATE_ONLINE;
        b.samples.push_back(s);
        if (b.samples.size() > KEPT_SAMPLES)
            b.samples.pop_front();
        sample_text = "{\"time\":" + json_string(s.time) + ",\"seq\":" + std::to_string(s.seq) +
                      ",\"ph\":" + json_number(s.ph) + ",\"mv\":" + json_number(s.mv) +
                      ",\"celsius\":" + json_number(s.celsius) + ",\"status\":" + json_string(s.status) + "}";
    }
    add_change("{\"bench\":" + json_string(name) + ",\"state\":" + json_string(b.state) + ",\"sample\":" +
               sample_text + "}");
}

// Takes no lock itself: json calls it with lock_ held.
std::string class_view::bench_json(const std::string &name, const bench &b) const
{
    std::string out = "{\"bench\":" + json_string(name) + ",\"state\":" + json_string(b.state) + ",\"samples\":[";
    for (size_t i = 0; i < b.samples.size(); i++) {
        const class_sample &s = b.samples[i];
        out += (i ? "," : "") + std::string("{\"time\":") + json_string(s.time) + ",\"seq\":" +
               std::to_string(s.seq) + ",\"ph\":" + json_number(s.ph) + ",\"mv\":" + json_number(s.mv) +
               ",\"celsius\":" + json_number(s.celsius) + ",\"status\":" + json_string(s.status) + "}";
    }
    return out + "],\"titration\":" + b.titration + "}";
}

std::string class_view::json() const
{
    std::lock_guard<std::mutex> held(lock_);
    // "last" is read under the same lock as the benches, so a viewer that goes on with after(last)
    // neither misses a change nor sees one twice.
    std::string out = "{\"lab\":" + json_string(options_.lab) + ",\"last\":" + std::to_string(last_seq_) +
                      ",\"broker\":" + (broker_up_ ? "\"up\"" : "\"gone\"") +
                      ",\"max_benches\":" + std::to_string(MAX_BENCHES) +
                      ",\"left_out\":" + std::to_string(left_out_.size()) + ",\"benches\":[";
    bool first = true;
    for (const auto &entry : benches_) {
        out += (first ? "" : ",") + bench_json(entry.first, entry.second);
        first = false;
    }
    return out + "]}";
}

std::vector<stream_event> class_view::after(uint64_t seq, int wait_ms, bool *closed) const
{
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait_for(held, std::chrono::milliseconds(wait_ms), [&] { return closed_ || last_seq_ > seq; });
    *closed = closed_;
    std::vector<stream_event> out;
    // Example: after 2500 changes the list holds 501 to 2500. A viewer at 500 gets all 2000; one
    // at 499 has lost change 500, as 500 < 501, and is told to reload.
    if (!changes_.empty() && seq + 1 < changes_.front().seq) {
        out.push_back({last_seq_, "{\"reload\":true}"});
        return out;
    }
    for (const stream_event &c : changes_)
        if (c.seq > seq)
            out.push_back(c);
    return out;
}

bool class_view::answered() const
{
    std::lock_guard<std::mutex> held(lock_);
    return broker_up_ || fault_.fault != publish_fault::none;
}

uint64_t class_view::last_seq() const
{
    std::lock_guard<std::mutex> held(lock_);
    return last_seq_;
}

bool class_view::start(publish_status *why)
{
    mosquitto_lib_init();
    bool persists = options_.keeper != nullptr;
    // The library accepts a null id only with a clean session; a kept session needs the same id
    // each time for the broker to find it again.
    client_ = mosquitto_new(persists ? options_.client_id.c_str() : nullptr, !persists, this);
    if (!client_) {
        *why = {publish_fault::unreachable, "the MQTT client could not be set up"};
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(client_, on_connect);
    mosquitto_subscribe_v5_callback_set(client_, on_subscribe);
    mosquitto_message_v5_callback_set(client_, on_message);
    mosquitto_disconnect_v5_callback_set(client_, on_disconnect);
    mosquitto_reconnect_delay_set(client_, 1, 5, true);
    if (options_.log_in)
        mosquitto_username_pw_set(client_, options_.login.user.c_str(), options_.login.password.c_str());
    if (options_.url.tls)
        mosquitto_tls_set(client_, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                          options_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    // One deadline covers the connect, the rounds and the wait for the subscription, so time spent
    // early shortens what is left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.connect_timeout_ms);
    errno = 0;
    // A persistent session needs its expiry in MQTT 5 (0, the default,
    // ends it with the connection); the client keeps it for reconnecting.
    mosquitto_property *connect_properties = nullptr;
    if (persists)
        mosquitto_property_add_int32(&connect_properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     CLASS_SESSION_EXPIRY_S);
    int rc = mosquitto_connect_bind_v5(client_, options_.url.host.c_str(), options_.url.port, 30, nullptr,
                                       connect_properties);
    mosquitto_property_free_all(&connect_properties);
    // A TLS error passes this test on purpose: it skips the loop and gets its own sentence below.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS) {
        *why = {publish_fault::unreachable, "no broker answers at " + show_broker(options_.url) + ": " +
                                                (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc))};
        return false;
    }
    // The first rounds, up to the broker's answer, in this thread: a TLS
    // handshake refused in them would end the client's own thread without a
    // word. Refused there or inside the connect (the timing decides which),
    // it is said in the one sentence; any other loss is the client's thread's
    // to take up again.
    while (rc == MOSQ_ERR_SUCCESS && !answered() && std::chrono::steady_clock::now() < deadline)
        rc = mosquitto_loop(client_, 50, 1);
    if (rc == MOSQ_ERR_TLS) {
        *why = {publish_fault::unreachable, tls_refusal(options_.url)};
        return false;
    }
    with_stop_signals_blocked([this] { mosquitto_loop_start(client_); });
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait_until(held, deadline, [this] { return subscribed_ || fault_.fault != publish_fault::none; });
    if (subscribed_ && fault_.fault == publish_fault::none)
        return true;
    *why = fault_.fault != publish_fault::none
               ? fault_
               : publish_status{publish_fault::unreachable,
                                "the broker at " + show_broker(options_.url) + " did not answer in time"};
    // stop locks lock_ itself, so holding it here would deadlock.
    held.unlock();
    stop();
    return false;
}

void class_view::stop()
{
    {
        // The lock is released before the client is stopped, because its callbacks take lock_ too.
        // closed_ wakes viewers waiting in after.
        std::lock_guard<std::mutex> held(lock_);
        closed_ = true;
        changed_.notify_all();
    }
    if (!client_)
        return;
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
    // Makes a second call harmless, as when the destructor follows an explicit stop or a failed
    // start.
    client_ = nullptr;
}
