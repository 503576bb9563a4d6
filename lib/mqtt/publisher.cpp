/*
 * Sends queued samples to an MQTT broker from a thread of its own and takes each off the queue
 * once it is acknowledged. start() looks for a live namesake and connects on the caller's thread,
 * then leaves the client to network_loop() until stop() has joined it. The bench client's
 * callbacks run inside that loop's socket calls, so link_, in_flight_ and presence_ need no lock.
 * The queue, the fault and the stop flags are shared between threads and go under lock_. Callers
 * rouse the loop through wake_fd_; it answers start() through changed_.
 */
#include "mqtt/publisher.h"

#include "util/meter_facts.h"
#include "util/stop_signals.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// With QoS 1 on_publish() runs when the broker's acknowledgement comes. With QoS 0 it would run as
// soon as the message was written, and the queue would let go of messages the broker may never
// have had.
constexpr int QOS = 1;
// Messages sent and not yet acknowledged, at most: the broker's default
// receive maximum.
constexpr int WINDOW = 20;
// Waits between attempts go 1000, 2000, 4000, 5000, 5000 ms, until on_connect() sets them back to
// the first.
constexpr int BACKOFF_FIRST_MS = 1000;
constexpr int BACKOFF_LAST_MS = 5000;
// How long stop() waits for the broker to take the finished state.
constexpr int FINISHED_WAIT_MS = 2000;
// The longest sleep of the network thread, and so the delay with which it notices a deadline that
// no event announces.
constexpr int IDLE_POLL_MS = 500;

// One for the process, so that several publishers set the library up once between them.
std::once_flag library_ready;

}  // namespace

// The options are moved into options_ first and topics_ is built from there, not from the emptied
// parameter; this relies on options_ being declared before topics_.
mqtt_publisher::mqtt_publisher(publisher_options options, message_queue *queue)
    : options_(std::move(options)), topics_(topics_of(options_.lab, options_.bench)), queue_(queue)
{
    std::call_once(library_ready, [] { mosquitto_lib_init(); });
    if (!options_.say)
        options_.say = [](const std::string &line) { fprintf(stderr, "vantrel: %s\n", line.c_str()); };
    // Non-blocking, so that neither wake() nor the network thread can be held by it. A failure
    // leaves -1, which start() reports.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

mqtt_publisher::~mqtt_publisher()
{
    // The thread must have ended before the client is destroyed and the descriptor closed, since
    // it uses both. After an earlier stop() this finds nothing left to join.
    stop(0);
    drop_client();
    if (wake_fd_ >= 0)
        close(wake_fd_);
    options_.login.password.assign(options_.login.password.size(), '\0');
}

// A fresh client for every connection: what the previous one had in flight
// is sent again from the queue, in order, not from the library's memory.
bool mqtt_publisher::make_client()
{
    drop_client();
    std::string id = "vantrel-" + options_.lab + "-" + options_.bench;
    // The clean session (true) has the broker keep nothing from the last connection, so that the
    // queue alone decides what is sent again. `this` comes back to the callbacks as self_.
    client_ = mosquitto_new(id.c_str(), true, this);
    if (!client_)
        return false;
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(client_, on_connect);
    mosquitto_disconnect_v5_callback_set(client_, on_disconnect);
    mosquitto_publish_v5_callback_set(client_, on_publish);
    // The will travels in the connect packet, so it has to be set before connecting, as do the
    // login and TLS.
    int rc = mosquitto_will_set_v5(client_, topics_.state.c_str(), static_cast<int>(strlen(STATE_OFFLINE)),
                                   STATE_OFFLINE, QOS, true, nullptr);
    if (rc == MOSQ_ERR_SUCCESS && options_.log_in)
        rc = mosquitto_username_pw_set(client_, options_.login.user.c_str(), options_.login.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && options_.url.tls)
        rc = mosquitto_tls_set(client_, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                               options_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    return rc == MOSQ_ERR_SUCCESS;
}

void mqtt_publisher::drop_client()
{
    if (client_)
        mosquitto_destroy(client_);
    client_ = nullptr;
    // Both maps are keyed by the message ids of the client just destroyed. A new client gives out
    // ids of its own, and an old entry could then be taken for one of its messages.
    in_flight_.clear();
    presence_.clear();
}

// The first connection blocks, so that a broker that is not there is said
// at once; later ones do not, so that stop() never waits on a host that
// went off the network.
bool mqtt_publisher::connect_now(bool blocking, std::string *why)
{
    if (!make_client()) {
        *why = "the MQTT client could not be set up";
        return false;
    }
    // Cleared so that the sentence below cannot quote an error left by an earlier call.
    errno = 0;
    int rc = blocking ? mosquitto_connect(client_, options_.url.host.c_str(), options_.url.port, options_.keepalive_s)
                      : mosquitto_connect_async(client_, options_.url.host.c_str(), options_.url.port,
                                                options_.keepalive_s);
    if (rc == MOSQ_ERR_SUCCESS) {
        // Only the transport is under way here; link::up waits for the broker's acceptance in
        // on_connect().
        link_ = link::connecting;
        return true;
    }
    // The TLS handshake may fail inside the connect itself or in the first
    // round of the socket, as the broker's answer comes: one sentence for both.
    if (rc == MOSQ_ERR_TLS) {
        *why = tls_refusal(options_.url);
    } else {
        std::string reason = rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc);
        *why = "no broker answers at " + show_broker(options_.url) + ": " + reason;
    }
    drop_client();
    return false;
}

// The bench's retained state, read by a client of its own before the
// bench's client connects: online means another publisher has the name.
// The retained message comes between the subscription's acknowledgement
// and that of the unsubscription that follows it. A broker that cannot be
// asked (refused, or reading not allowed) leaves the answer to the
// bench's own connection.
bool mqtt_publisher::bench_is_live(std::string *why)
{
    // The callbacks write here through the pointer given to mosquitto_new(). They run inside
    // mosquitto_loop() on this same thread, so no lock is needed, and the client is destroyed
    // before the struct goes out of scope.
    struct probe {
        int step = 0;  // 1 connected, 2 subscribed, 3 unsubscribed, -1 refused
        bool live = false;
    } seen;
    std::string id = "vantrel-look-" + run_;
    mosquitto *look = mosquitto_new(id.c_str(), true, &seen);
    if (!look)
        return false;
    mosquitto_int_option(look, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(look, [](mosquitto *, void *p, int reason, int, const mosquitto_property *) {
        static_cast<probe *>(p)->step = reason == 0 ? 1 : -1;
    });
    mosquitto_subscribe_v5_callback_set(look, [](mosquitto *, void *p, int, int count, const int *granted,
                                                 const mosquitto_property *) {
        static_cast<probe *>(p)->step = count == 1 && granted[0] < 0x80 ? 2 : -1;
    });
    mosquitto_unsubscribe_v5_callback_set(look, [](mosquitto *, void *p, int, const mosquitto_property *) {
        static_cast<probe *>(p)->step = 3;
    });
    mosquitto_message_v5_callback_set(look, [](mosquitto *, void *p, const mosquitto_message *m,
                                               const mosquitto_property *) {
        auto *asking = static_cast<probe *>(p);
        // The retain flag marks a stored message handed over because of the subscription; a state
        // published just now arrives without it and is passed over.
        if (asking->step == 2 && m->retain)
            asking->live = m->payloadlen == static_cast<int>(strlen(STATE_ONLINE)) &&
                         memcmp(m->payload, STATE_ONLINE, strlen(STATE_ONLINE)) == 0;
    });
    int rc = MOSQ_ERR_SUCCESS;
    if (options_.log_in)
        rc = mosquitto_username_pw_set(look, options_.login.user.c_str(), options_.login.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && options_.url.tls)
        rc = mosquitto_tls_set(look, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                               options_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect(look, options_.url.host.c_str(), options_.url.port, options_.keepalive_s);
    // Counted from here, after the blocking connect has returned, so the time that took is not
    // part of it.
    int64_t deadline = monotonic_milliseconds() + options_.connect_timeout_ms;
    int asked = 0;
    while (rc == MOSQ_ERR_SUCCESS && seen.step >= 0 && seen.step < 3 && monotonic_milliseconds() < deadline) {
        // The ++ in the condition lets each request go out once, though the step may stay the same
        // for many rounds: step 1 subscribes and makes asked 1, step 2 unsubscribes and makes it
        // 2, and step 3 ends the loop.
        if (seen.step == 1 && asked == 0 && ++asked)
            rc = mosquitto_subscribe(look, nullptr, topics_.state.c_str(), 0);
        else if (seen.step == 2 && asked == 1 && ++asked)
            rc = mosquitto_unsubscribe(look, nullptr, topics_.state.c_str());
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(look, 50, 1);
    }
    if (seen.step >= 1)
        mosquitto_disconnect(look);
    mosquitto_destroy(look);
    // Only a finished exchange counts: a refusal or a timeout leaves step short of 3 and the bench
    // is taken as free.
    if (!seen.live || seen.step != 3)
        return false;
    *why = "bench " + options_.bench + " of lab " + options_.lab + " is live already at " + show_broker(options_.url) +
           ": another publisher uses that name, and keeps it (give this one another --bench; a bench that "
           "vanished without a word is taken for gone after one and a half times its keep-alive)";
    return true;
}

bool mqtt_publisher::start(publish_status *why)
{
    std::string reason;
    if (bench_is_live(&reason)) {
        *why = {publish_fault::bench_live, reason};
        return false;
    }
    // Connecting before the thread exists keeps the client in the hands of one thread at a time.
    if (wake_fd_ < 0 || !connect_now(true, &reason)) {
        *why = {publish_fault::unreachable, wake_fd_ < 0 ? "no event descriptor for the network thread" : reason};
        return false;
    }
    int64_t deadline = monotonic_milliseconds() + options_.connect_timeout_ms;
    with_stop_signals_blocked([this] { network_ = std::thread([this] { network_loop(); }); });
    std::unique_lock<std::mutex> held(lock_);
    // Ends on the first of three: the presence messages acknowledged, a fault, or the deadline.
    // The state is checked again at least every 50 ms, so the deadline is met even if nothing
    // notifies.
    while (!started_ && fault_.fault == publish_fault::none && monotonic_milliseconds() < deadline)
        changed_.wait_for(held, std::chrono::milliseconds(50));
    if (started_)
        return true;
    *why = fault_.fault != publish_fault::none
               ? fault_
               : publish_status{publish_fault::unreachable,
                                "the broker at " + show_broker(options_.url) + " did not answer within " +
                                    std::to_string(options_.connect_timeout_ms / 1000) + " s"};
    // stop() takes lock_ itself and then joins a thread that needs it too, so holding it here
    // would deadlock.
    held.unlock();
    stop(0);
    return false;
}

bool mqtt_publisher::submit(const published_sample &s, publish_status *why)
{
    // The run is stamped on a copy: whatever run the caller filled in is replaced, and the
    // caller's sample stays as it was.
    published_sample of_this_run = s;
    of_this_run.run = run_;
    return queue_message(topics_.reading, sample_json(of_this_run), s.seq, why);
}

bool mqtt_publisher::submit(const published_titration &t, publish_status *why)
{
    published_titration of_this_run = t;
    of_this_run.run = run_;
    return queue_message(topics_.titration, titration_json(of_this_run), t.seq, why);
}

bool mqtt_publisher::queue_message(const std::string &topic, const std::string &payload, int64_t seq,
                                   publish_status *why)
{
    std::string reason;
    queue_push pushed;
    {
        std::lock_guard<std::mutex> held(lock_);
        pushed = queue_->push(topic, payload, seq, &reason);
        // say is called with lock_ held here, so it must not call submit(), healthy() or stop(),
        // which take the same lock.
        if (pushed == queue_push::full) {
            dropped_++;
            if (!full_said_)
                options_.say("the queue of unsent samples is full: new samples are not kept "
                             "until the broker takes some");
            full_said_ = true;
        } else if (pushed == queue_push::failed) {
            // Set directly, since fail() would lock lock_ a second time.
            fault_ = {publish_fault::queue_failed, reason};
            *why = fault_;
        }
    }
    wake();
    // A full queue still answers true: the sample is counted in dropped_, and only a failed write
    // is an error to the caller.
    return pushed != queue_push::failed;
}

bool mqtt_publisher::healthy(publish_status *why)
{
    std::lock_guard<std::mutex> held(lock_);
    *why = fault_;
    return fault_.fault == publish_fault::none;
}

int64_t mqtt_publisher::stop(int drain_ms)
{
    {
        std::lock_guard<std::mutex> held(lock_);
        // The first call fixes the deadline; a later one, such as the destructor's stop(0),
        // neither shortens nor extends it but still waits for the thread.
        if (!stopping_) {
            stopping_ = true;
            drain_until_ms_ = monotonic_milliseconds() + drain_ms;
        }
    }
    wake();
    // Joins the network thread, so stop() must not be called from there, which includes a say that
    // runs on it.
    if (network_.joinable())
        network_.join();
    int64_t left = 0;
    std::string reason;
    std::lock_guard<std::mutex> held(lock_);
    queue_->waiting(&left, &reason);
    return left;
}

void mqtt_publisher::wake()
{
    // Adds to the descriptor's counter, which makes it readable and ends a poll() in the network
    // thread. Several calls before the next read merge into one wake-up. EAGAIN means the counter
    // is at its limit and the descriptor readable already.
    uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN)
        return;
}

bool mqtt_publisher::queue_empty()
{
    int64_t left = 0;
    std::string reason;
    std::lock_guard<std::mutex> held(lock_);
    // A count that cannot be had is taken as not empty, so the drain then runs to its deadline.
    return queue_->waiting(&left, &reason) && left == 0;
}

void mqtt_publisher::fail(publish_fault fault, const std::string &sentence)
{
    std::lock_guard<std::mutex> held(lock_);
    // Keeps the first fault, as later ones often only follow from it. start() is notified either
    // way.
    if (fault_.fault == publish_fault::none)
        fault_ = {fault, sentence};
    changed_.notify_all();
}

// A broker refuses a wrong password as "not authorised" as well as "bad
// user name or password"; what a bench may publish shows only in the
// acknowledgement of its first message (its online state).
std::string mqtt_publisher::connack_sentence(int reason) const
{
    std::string broker = "the broker at " + show_broker(options_.url);
    bool login = reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
    // The same two codes read differently without a login: the broker wants one, rather than
    // refusing the one given.
    if (login && !options_.log_in)
        return broker + " wants a user name and password: give them with --credentials FILE";
    if (login)
        return broker + " refused the user name or password of the credentials file";
    return broker + " refused the connection: " + mosquitto_reason_string(reason);
}

void mqtt_publisher::on_connect(mosquitto *, void *self_, int reason, int, const mosquitto_property *)
{
    auto *self = static_cast<mqtt_publisher *>(self_);
    // link_ stays at connecting after a refusal, so nothing is sent from the queue. If the broker
    // has never accepted this run, the fault also ends network_loop().
    if (reason != 0) {
        bool login = reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
        self->fail(login ? publish_fault::login_refused : publish_fault::unreachable,
                   self->connack_sentence(reason));
        return;
    }
    self->link_ = link::up;
    self->backoff_ms_ = BACKOFF_FIRST_MS;
    if (self->gone_said_) {
        int64_t left = 0;
        std::string why;
        {
            std::lock_guard<std::mutex> held(self->lock_);
            self->queue_->waiting(&left, &why);
        }
        self->options_.say("the broker is back; sending the " + std::to_string(left) + " samples that wait");
        self->gone_said_ = false;
    }
    self->ever_up_ = true;
    self->send_presence();
}

void mqtt_publisher::on_disconnect(mosquitto *, void *self_, int, const mosquitto_property *)
{
    auto *self = static_cast<mqtt_publisher *>(self_);
    // Stops further sending. Going down is left to lose_link(), which also drops the client and
    // sets the time of the next attempt.
    if (self->link_ == link::up)
        self->link_ = link::connecting;
}

void mqtt_publisher::on_publish(mosquitto *, void *self_, int mid, int reason, const mosquitto_property *)
{
    auto *self = static_cast<mqtt_publisher *>(self_);
    // In MQTT 5 reason codes from 0x80 up are failures; lower ones, such as 0x10 for no matching
    // subscribers, still mean the message was accepted. A refused sample is forgotten as in flight
    // but not marked sent, so it stays in the queue.
    if (reason >= 0x80) {
        self->presence_.erase(mid);
        self->in_flight_.erase(mid);
        std::string who = self->options_.log_in ? "user " + self->options_.login.user : "an anonymous user";
        if (reason == MQTT_RC_NOT_AUTHORIZED)
            self->fail(publish_fault::not_authorised, "the broker at " + show_broker(self->options_.url) +
                                                          " does not let " + who + " publish as bench " +
                                                          self->options_.bench + " of lab " + self->options_.lab);
        else
            self->fail(publish_fault::unreachable, "the broker at " + show_broker(self->options_.url) +
                                                       " refused a message of bench " + self->options_.bench +
                                                       ": " + mosquitto_reason_string(reason));
        return;
    }
    auto presence = self->presence_.find(mid);
    if (presence != self->presence_.end()) {
        self->presence_.erase(presence);
        // Started means that every presence message recorded was acknowledged, discovery included,
        // not just the first. The finished state passes through the same map and must not count as
        // a start.
        if (self->presence_.empty() && !self->finished_sent_) {
            std::lock_guard<std::mutex> held(self->lock_);
            self->started_ = true;
            self->changed_.notify_all();
        }
        return;
    }
    auto sent = self->in_flight_.find(mid);
    if (sent == self->in_flight_.end())
        return;
    std::string why;
    std::lock_guard<std::mutex> held(self->lock_);
    // The fault is written here rather than through fail(), because lock_ is already held.
    if (!self->queue_->mark_sent(sent->second, &why) && self->fault_.fault == publish_fault::none)
        self->fault_ = {publish_fault::queue_failed, why};
    self->in_flight_.erase(sent);
    // Starts at 1 so that a failed count is not mistaken for an empty queue. The warning is armed
    // again only at 0: a queue that hovers around its limit warns once, not at every sample.
    int64_t left = 1;
    if (self->queue_->waiting(&left, &why) && left == 0)
        self->full_said_ = false;
}

// Online, and the discovery messages, on every connection: retained, so
// that whoever subscribes later sees them.
void mqtt_publisher::send_presence()
{
    std::vector<discovery_message> messages;
    if (options_.ha_discovery)
        messages = discovery_messages(options_.lab, options_.bench);
    // Online goes last, after the discovery messages. No acknowledgement can be handled before its
    // id is in presence_, because the callbacks run on this same thread.
    messages.push_back({topics_.state, STATE_ONLINE});
    for (const discovery_message &m : messages) {
        int mid = 0;
        if (mosquitto_publish_v5(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                 m.payload.data(), QOS, true, nullptr) == MOSQ_ERR_SUCCESS)
            presence_[mid] = m.topic == topics_.state ? STATE_ONLINE : "discovery";
    }
}

void mqtt_publisher::send_from_queue()
{
    if (link_ != link::up || in_flight_.size() >= static_cast<size_t>(WINDOW))
        return;
    std::vector<queued_message> waiting;
    std::string why;
    {
        std::lock_guard<std::mutex> held(lock_);
        // Messages in flight are still at the front of the queue, so the request reaches past
        // them. With 5 in flight it asks for 25, skips those 5, sends 15 and stops at the window
        // of 20.
        if (!queue_->oldest(static_cast<int>(in_flight_.size()) + WINDOW, &waiting, &why)) {
            if (fault_.fault == publish_fault::none)
                fault_ = {publish_fault::queue_failed, why};
            return;
        }
    }
    int64_t newest_in_flight = 0;
    for (const auto &entry : in_flight_)
        newest_in_flight = std::max(newest_in_flight, entry.second);
    for (const queued_message &m : waiting) {
        // Sending goes by rising id, so whatever is at or below the newest in flight has gone out
        // on this connection. With nothing in flight no id is skipped, whatever its value.
        if (m.id <= newest_in_flight && !in_flight_.empty())
            continue;
        if (in_flight_.size() >= static_cast<size_t>(WINDOW))
            break;
        int mid = 0;
        // The titration is retained, whole, for the viewer who comes late.
        bool retain = m.topic == topics_.titration;
        int rc = mosquitto_publish_v5(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                      m.payload.data(), QOS, retain, nullptr);
        // Stopping at the first failure keeps the order: this message and those behind it are not
        // recorded as in flight, and a later round takes them from the queue again.
        if (rc != MOSQ_ERR_SUCCESS)
            return;
        in_flight_[mid] = m.id;
    }
}

void mqtt_publisher::lose_link(const std::string &why)
{
    drop_client();
    link_ = link::down;
    // The wait is taken before it is doubled, so the first loss waits 1000 ms and leaves 2000 for
    // the next failure; 4000 doubled is held at 5000.
    next_attempt_ms_ = monotonic_milliseconds() + backoff_ms_;
    backoff_ms_ = std::min(backoff_ms_ * 2, BACKOFF_LAST_MS);
    // Said once for each outage, however many attempts fail, and not before a first connection,
    // when start() gives the reason.
    if (ever_up_ && !gone_said_) {
        options_.say("the broker at " + show_broker(options_.url) + " is gone (" + why +
                     "); samples wait in the queue and go when it is back");
        gone_said_ = true;
    }
}

// One round of the client's socket: what came in, what is to go out, and
// the keep-alive. False when the connection is lost.
bool mqtt_publisher::service_socket()
{
    // The second descriptor lets submit() and stop() cut the wait short.
    pollfd fds[2] = {{mosquitto_socket(client_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (mosquitto_want_write(client_))
        fds[0].events |= POLLOUT;
    // The time limit also brings the keep-alive work in mosquitto_loop_misc() round on a quiet
    // connection.
    poll(fds, 2, IDLE_POLL_MS);
    if (fds[1].revents & POLLIN) {
        // Reading sets the counter back to zero; left alone, it would make every later poll()
        // return at once.
        uint64_t count;
        if (read(wake_fd_, &count, sizeof count) < 0 && errno != EAGAIN)
            return false;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(client_, 1);
    if (rc == MOSQ_ERR_SUCCESS && client_ && mosquitto_want_write(client_))
        rc = mosquitto_loop_write(client_, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client_);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Kept before the calls below, which may change errno.
        int saved = errno;
        if (!ever_up_ && rc == MOSQ_ERR_TLS)
            fail(publish_fault::unreachable, tls_refusal(options_.url));
        else if (!ever_up_)
            fail(publish_fault::unreachable,
                 "the broker at " + show_broker(options_.url) + " closed the connection: " +
                     (rc == MOSQ_ERR_ERRNO ? strerror(saved) : mosquitto_strerror(rc)));
        lose_link(rc == MOSQ_ERR_ERRNO ? strerror(saved) : mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void mqtt_publisher::network_loop()
{
    for (;;) {
        bool stopping, draining, failed;
        {
            // Copied out so that the round runs without the lock: queue_empty(), send_from_queue()
            // and the callbacks each take lock_ themselves.
            std::lock_guard<std::mutex> held(lock_);
            stopping = stopping_;
            draining = stopping_ && monotonic_milliseconds() < drain_until_ms_;
            failed = fault_.fault != publish_fault::none;
        }
        // A fault before the first connection is final, and start() reports it. After one, the
        // loop goes on so that the finished state can still be said.
        if (failed && !ever_up_)
            break;
        // Finished is said when the queue is empty, the drain time is over, or a fault keeps the
        // rest from being sent. stop(0) is never draining, so it says so in the first round with
        // the link up.
        if (stopping && link_ == link::up && !finished_sent_ && (!draining || queue_empty() || failed)) {
            int mid = 0;
            if (mosquitto_publish_v5(client_, &mid, topics_.state.c_str(), static_cast<int>(strlen(STATE_FINISHED)),
                                     STATE_FINISHED, QOS, true, nullptr) != MOSQ_ERR_SUCCESS)
                break;
            presence_[mid] = STATE_FINISHED;
            finished_sent_ = true;
            // The deadline is used again, now for the acknowledgement of the finished state. No
            // other thread writes it by then, as stop() sets it only the first time.
            drain_until_ms_ = monotonic_milliseconds() + FINISHED_WAIT_MS;
        }
        if (finished_sent_ && (presence_.empty() || monotonic_milliseconds() >= drain_until_ms_))
            break;
        // With the broker gone there is nothing to wait for: what waits
        // stays in the queue.
        if (stopping && (link_ == link::down || (link_ == link::connecting && !draining)))
            break;
        if (link_ == link::down) {
            int64_t wait = next_attempt_ms_ - monotonic_milliseconds();
            // Sleeps in slices of at most 500 ms, so 1800 ms to go gives a poll of 500. A wake-up
            // ends the slice early, so that stop() is seen at the top of the loop, but does not
            // bring the attempt forward.
            if (wait > 0) {
                pollfd wake{wake_fd_, POLLIN, 0};
                poll(&wake, 1, static_cast<int>(std::min<int64_t>(wait, IDLE_POLL_MS)));
                uint64_t count;
                if ((wake.revents & POLLIN) && read(wake_fd_, &count, sizeof count) < 0 && errno != EAGAIN)
                    break;
                continue;
            }
            std::string why;
            if (!connect_now(false, &why))
                lose_link(why);
            continue;
        }
        // lose_link() has already dropped the client, so the next round starts from link::down.
        if (!service_socket())
            continue;
        // After a fault nothing more is taken from the queue; what waits there stays and is
        // counted by stop().
        if (!failed)
            send_from_queue();
    }
    // An orderly disconnect makes the broker discard the will. Dropping the client without it
    // would let offline replace the finished state.
    if (client_ && link_ != link::down)
        mosquitto_disconnect(client_);
    drop_client();
    std::lock_guard<std::mutex> held(lock_);
    finished_ = true;
    changed_.notify_all();
}
