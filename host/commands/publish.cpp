// publish: the meter's samples to an MQTT broker, for a room of benches on
// one screen and for a lab's own dashboards. Each sample goes, as JSON,
// to vantrel/LAB/BENCH/reading with QoS 1; the bench's state, online,
// finished or offline (its last will), is retained on
// vantrel/LAB/BENCH/state. A
// sample waits in the queue until the broker has acknowledged it, so a
// broker away for a while costs nothing but time.
#include "broker_options.h"
#include "cli.h"
#include "commands/command.h"
#include "display.h"
#include "recording/progress.h"
#include "recording/recording_run.h"

#include "util/exit_codes.h"
#include "util/options.h"
#include "mqtt/publisher.h"
#include "store_outbox.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char PUBLISH_HELP[] =
    "Each sample goes to vantrel/LAB/BENCH/reading as JSON with QoS 1:\n"
    "  {\"time\":\"2026-12-24T10:42:27.123+01:00\",\"run\":\"5f0c2a9e81d4b736\",\"seq\":1,\n"
    "   \"ph\":7.012,\"mv\":-123,\"celsius\":22,\"status\":\"ok\",\"bench\":\"bench07\"}\n"
    "time is when the sample's first reading began; run names the run (new in each);\n"
    "seq counts the samples of the run from 1; a channel without a value is null,\n"
    "and status is ok, incomplete or no value (the meter did not answer: the class\n"
    "view shows \"meter not answering\"). vantrel/LAB/BENCH/state holds online,\n"
    "finished once the run has ended, or offline (retained, the last will, so a\n"
    "bench that loses power or network shows offline within the keep-alive). A\n"
    "bench name online already is another publisher's: this one is refused (56).\n"
    "The credentials file holds the\n"
    "user name on its first line and the password on its second, and must be the\n"
    "user's alone (chmod 600).\n"
    "Ctrl-C ends the run after the sample under way; what the broker has not yet\n"
    "taken is sent for up to 10 s more while it is there. With --db the samples\n"
    "are also kept as a session of the record store, and what waits for the\n"
    "broker waits in the store's outbox, where the next run finds it and sends it\n"
    "first; without --db it waits in memory and is lost at the end.\n";

// The keep-alive: the broker takes a bench for gone after one and a half.
constexpr number_rule KEEPALIVE_SECONDS{5, 3600, false, true};

// --queue-limit bounds the queue in memory; the store's outbox keeps every
// sample the broker has not taken, as far as the disk holds them.
constexpr int64_t OUTBOX_WITHOUT_LIMIT = INT64_MAX;

// How long the end of a run waits for the broker to take what waits.
constexpr int DRAIN_MS = 10000;

struct publish_options {
    broker_options broker;
    double interval_s = 1.0;
    int count = 0;                 // 0: until interrupted
    int queue_limit = 100000;
    int keepalive_s = 10;
    bool ha_discovery = false;
};

publish_options opts;
// --db, the session's metadata and --bench (default: this computer's name).
recording_run recorder("publish");

void add_options(CLI::App &command)
{
    add_broker_options(command, &opts.broker, true);
    takes_number(command.add_option("-i,--interval", opts.interval_s, "seconds from the start of one sample to the next")
                     ->capture_default_str(),
                 "SECONDS", AT_LEAST_ZERO, "seconds from one sample to the next");
    takes_number(command.add_option("-n,--count", opts.count, "number of samples, 0 until interrupted")
                     ->capture_default_str(),
                 "N", WHOLE_AT_LEAST_ZERO, "samples; 0: until interrupted");
    takes_number(command.add_option("--queue-limit", opts.queue_limit, "samples kept at most in memory while the broker is away")
                     ->capture_default_str(),
                 "N", WHOLE_ABOVE_ZERO, "samples kept while the broker is away");
    takes_number(command.add_option("--keepalive", opts.keepalive_s,
                                    "seconds after which a silent bench is taken for gone")
                     ->capture_default_str(),
                 "SECONDS", KEEPALIVE_SECONDS, "seconds after which a silent bench is taken for gone");
    command.add_flag("--ha-discovery", opts.ha_discovery, "announce the three sensors to Home Assistant");
    recorder.add_options(command, false);
    command.footer(PUBLISH_HELP);
}


// The options a run cannot do without, checked before the broker is asked.
int check_options(publisher_options *out)
{
    broker_access access;
    if (int code = check_broker_options(opts.broker, &access); code != EXIT_DONE)
        return code;
    std::string why;
    if (!valid_name(recorder.options().bench, "--bench", &why))
        return refuse(why, EXIT_BROKER_URL);
    out->url = access.url;
    out->log_in = access.log_in;
    out->login = access.login;
    out->lab = opts.broker.lab;
    out->bench = recorder.options().bench;
    out->cafile = opts.broker.cafile;
    out->keepalive_s = opts.keepalive_s;
    out->ha_discovery = opts.ha_discovery;
    return EXIT_DONE;
}


// The outbox of the run, when it is the store's.
store_outbox *outbox = nullptr;

int exit_code_of(publish_fault fault)
{
    if (fault == publish_fault::queue_failed)
        return outbox ? store_exit_code(outbox->failure()) : EXIT_OUTPUT;
    return broker_exit_code(fault);
}

// Each sample to the publisher's queue.
class broker_sink : public sample_sink {
public:
    explicit broker_sink(mqtt_publisher *publisher) : publisher_(publisher) {}
    sink_answer take(const sample &s, std::string *why) override
    {
        published_sample out;
        out.time = s.readings[0].time;
        out.seq = s.number;
        out.bench = recorder.options().bench;
        double *values[CHANNEL_COUNT] = {&out.ph, &out.mv, &out.celsius};
        bool *has[CHANNEL_COUNT] = {&out.has_ph, &out.has_mv, &out.has_celsius};
        for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++) {
            *has[channel] = has_value(s.readings[channel]);
            *values[channel] = s.readings[channel].value;
        }
        publish_status status;
        if (!publisher_->submit(out, &status) || !publisher_->healthy(&status)) {
            fault = status.fault;
            *why = status.sentence;
            return sink_answer::failed;
        }
        return sink_answer::more;
    }
    int failure_code() const override { return exit_code_of(fault); }
    publish_fault fault = publish_fault::none;

private:
    mqtt_publisher *publisher_;
};

int run(const invocation &call)
{
    publisher_options settings;
    int refused = check_options(&settings);
    if (refused != EXIT_DONE)
        return refused;
    bool quiet = call.common.quiet;
    // A note ends the progress line on a terminal; the journal, or a file,
    // takes it as a line of its own.
    settings.say = [](const std::string &line) {
        fprintf(stderr, "%svantrel: %s\n", isatty(STDERR_FILENO) ? "\n" : "", line.c_str());
    };

    // The session is taken back when the outbox or the broker fails
    // before the first sample.
    if (int code = recorder.open(call.common.port, quiet, {}); code != EXIT_DONE)
        return code;
    const recording &record = recorder.record();
    memory_queue in_memory(opts.queue_limit);
    std::unique_ptr<store_outbox> on_disk;
    if (record.store)
        on_disk = std::make_unique<store_outbox>(record.store.get(), OUTBOX_WITHOUT_LIMIT);
    outbox = on_disk.get();
    message_queue *queue = on_disk ? static_cast<message_queue *>(on_disk.get()) : &in_memory;
    int64_t left_before = 0;
    std::string why;
    if (!queue->waiting(&left_before, &why))
        return recorder.give_back(why, exit_code_of(publish_fault::queue_failed));

    mqtt_publisher publisher(settings, queue);
    publish_status status;
    if (!publisher.start(&status))
        return recorder.give_back(status.sentence, exit_code_of(status.fault));
    if (!quiet)
        fprintf(stderr, "vantrel: publishing bench %s of lab %s to %s\n", recorder.options().bench.c_str(),
                opts.broker.lab.c_str(), show_broker(settings.url).c_str());
    if (!quiet && left_before > 0)
        fprintf(stderr, "vantrel: %lld messages a previous run left in the outbox of %s go first\n",
                static_cast<long long>(left_before), recorder.options().db.c_str());

    broker_sink to_broker(&publisher);
    progress_sink progress(false, opts.count);
    recorder.add_sink(&to_broker);
    if (!quiet)
        recorder.add_sink(&progress);
    run_outcome taken = recorder.run(
        *call.lib, [](sampling_loop &loop) { return run_samples(loop, opts.count, every(opts.interval_s)); });
    if (!quiet && isatty(STDERR_FILENO) && taken.taken > 0)
        fputc('\n', stderr);
    int64_t left = publisher.stop(taken.failed ? 0 : DRAIN_MS);
    // The publisher stopped first: no thread is left sending when the
    // session ends.
    if (int code = recorder.finish(taken, "sample"); code != EXIT_DONE)
        return code;
    if (int code = recorder.end(); code != EXIT_DONE)
        return code;
    if (!publisher.healthy(&status))
        return refuse(status.sentence, exit_code_of(status.fault));
    std::string dropped = publisher.dropped() > 0 ? "; " + std::to_string(publisher.dropped()) +
                                                        " not kept, the queue being full"
                                                  : "";
    // Samples a full queue did not keep are lost: the run did not do its work.
    auto ended = [&]() {
        if (publisher.dropped() > 0)
            return refuse(std::to_string(publisher.dropped()) + " of " + std::to_string(taken.taken) +
                              " samples were not kept, the queue of unsent samples being full (--queue-limit " +
                              std::to_string(opts.queue_limit) + ")",
                          EXIT_BROKER_DROPPED);
        if (int missing = recorder.say_missing(); missing != EXIT_DONE)
            return missing;
        return opts.count > 0 && taken.stopped ? EXIT_INTERRUPTED : EXIT_DONE;
    };
    if (left > 0 && record.store) {
        if (!quiet)
            fprintf(stderr, "vantrel: %d samples taken; %lld messages wait in the outbox of %s for the next run%s\n",
                    taken.taken, static_cast<long long>(left), recorder.options().db.c_str(), dropped.c_str());
        return ended();
    }
    if (left > 0)
        return refuse("the broker at " + show_broker(settings.url) + " did not take the last " +
                          std::to_string(left) + " of " + std::to_string(taken.taken) + " samples, which are lost" +
                          dropped,
                      EXIT_BROKER_UNREACHABLE);
    if (!quiet)
        fprintf(stderr, "vantrel: %d samples taken, %lld published to %s%s\n", taken.taken,
                static_cast<long long>(taken.taken - publisher.dropped()), show_broker(settings.url).c_str(),
                dropped.c_str());
    return ended();
}

}  // namespace

extern const command_row publish_command = {"publish", "publish every sample to an MQTT broker", add_options,
                                            needs::meter, run};
