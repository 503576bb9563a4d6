// The publisher against a broker on the loopback (bench/mqtt.sh starts
// one): how many samples a second one publisher sustains, and the time from
// the end of a reading (the sample handed to the publisher, as the sampling
// loop does) to its arrival at a subscriber, as median and 99th percentile;
// with the queue in memory, and in the record store's outbox on the disk
// (publish --db), in a file of the folder given.
//
//   vantrel-bench-mqtt PORT [SAMPLES] [PACED_SAMPLES] [FOLDER]
#include "mqtt/publisher.h"
#include "store_outbox.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The subscriber: the arrival time of each seq.
struct arrivals {
    std::vector<std::atomic<int64_t>> at;
    std::atomic<int> count{0};
    explicit arrivals(size_t n) : at(n + 1) {}
};

void on_message(mosquitto *, void *user, const mosquitto_message *m)
{
    auto *got = static_cast<arrivals *>(user);
    int64_t when = now_ns();
    std::string payload(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    size_t at = payload.find("\"seq\":");
    if (at == std::string::npos)
        return;
    long seq = strtol(payload.c_str() + at + 6, nullptr, 10);
    if (seq > 0 && static_cast<size_t>(seq) < got->at.size() && got->at[seq].load() == 0) {
        got->at[seq] = when;
        got->count++;
    }
}

mosquitto *subscribe(int port, const char *topic, arrivals *got)
{
    mosquitto *sub = mosquitto_new(nullptr, true, got);
    mosquitto_message_callback_set(sub, on_message);
    if (mosquitto_connect(sub, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(sub, nullptr, topic, 1) != MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "vantrel-bench-mqtt: no broker on port %d\n", port);
        exit(1);
    }
    mosquitto_loop_start(sub);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sub;
}

published_sample sample_number(int64_t seq, const char *bench)
{
    return {"2026-12-24T10:42:27.123+01:00", seq, 7.012, -123, 22.5, true, true, true, bench, "0123456789abcdef"};
}

// Samples handed over as fast as the queue takes them; answers samples/s
// from the first hand-over to the last arrival.
double sustained(int port, int count, message_queue *queue)
{
    arrivals got(static_cast<size_t>(count));
    mosquitto *sub = subscribe(port, "vantrel/bench/fast/reading", &got);
    publisher_options options;
    options.url = {"127.0.0.1", port, false};
    options.lab = "bench";
    options.bench = "fast";
    mqtt_publisher publisher(options, queue);
    publish_status status;
    if (!publisher.start(&status)) {
        fprintf(stderr, "vantrel-bench-mqtt: %s\n", status.sentence.c_str());
        exit(1);
    }
    int64_t start = now_ns();
    for (int64_t seq = 1; seq <= count; seq++)
        publisher.submit(sample_number(seq, "fast"), &status);
    while (got.count < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t last = 0;
    for (int seq = 1; seq <= count; seq++)
        last = std::max(last, got.at[seq].load());
    publisher.stop(1000);
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    return count / ((last - start) / 1e9);
}

// One sample every interval_ms, as a meter gives them: the latency of each.
std::vector<double> latencies_ms(int port, int count, int interval_ms, message_queue *queue)
{
    arrivals got(static_cast<size_t>(count));
    mosquitto *sub = subscribe(port, "vantrel/bench/paced/reading", &got);
    publisher_options options;
    options.url = {"127.0.0.1", port, false};
    options.lab = "bench";
    options.bench = "paced";
    mqtt_publisher publisher(options, queue);
    publish_status status;
    if (!publisher.start(&status))
        exit(1);
    std::vector<int64_t> handed(static_cast<size_t>(count) + 1);
    for (int64_t seq = 1; seq <= count; seq++) {
        handed[seq] = now_ns();
        publisher.submit(sample_number(seq, "paced"), &status);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    while (got.count < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> out;
    for (int seq = 1; seq <= count; seq++)
        out.push_back((got.at[seq].load() - handed[seq]) / 1e6);
    publisher.stop(1000);
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    std::sort(out.begin(), out.end());
    return out;
}

void measure(const char *kind, int port, int count, int paced, message_queue *fast, message_queue *slow)
{
    printf("%s: one publisher, QoS 1, loopback broker: %.0f samples/s sustained (%d samples)\n", kind,
           sustained(port, count, fast), count);
    std::vector<double> ms = latencies_ms(port, paced, 10, slow);
    printf("%s: end of reading to subscriber, one sample each 10 ms: median %.3f ms, 99th percentile %.3f ms "
           "(%d samples)\n",
           kind, ms[ms.size() / 2], ms[(ms.size() * 99) / 100], paced);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: vantrel-bench-mqtt PORT [SAMPLES] [PACED_SAMPLES] [FOLDER]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    int count = argc > 2 ? atoi(argv[2]) : 20000;
    int paced = argc > 3 ? atoi(argv[3]) : 500;
    mosquitto_lib_init();
    memory_queue fast(count + 1), slow(paced + 1);
    measure("in memory", port, count, paced, &fast, &slow);
    if (argc > 4) {
        std::string path = std::string(argv[4]) + "/outbox.db";
        store_status why;
        std::unique_ptr<record_store> store = record_store::open(path, &why);
        if (!store) {
            fprintf(stderr, "vantrel-bench-mqtt: %s\n", why.sentence.c_str());
            return 1;
        }
        store_outbox on_disk(store.get(), count + 1);
        int stored = count / 10;
        measure("record store's outbox", port, stored, paced, &on_disk, &on_disk);
    }
    return 0;
}
