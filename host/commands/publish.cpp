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
#include "recording/broker_feed.h"
#include "recording/progress.h"
#include "recording/recording_run.h"

#include "util/exit_codes.h"
#include "util/options.h"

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
    if (int code = publisher_settings(opts.broker, recorder.options().bench, out); code != EXIT_DONE)
        return code;
    out->keepalive_s = opts.keepalive_s;
    out->ha_discovery = opts.ha_discovery;
    return EXIT_DONE;
}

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
    broker_feed feed(recorder.options().bench, opts.queue_limit);
    int64_t left_before = 0;
    if (int code = feed.start(settings, recorder, &left_before); code != EXIT_DONE)
        return code;
    mqtt_publisher &publisher = feed.publisher();
    publish_status status;
    if (!quiet)
        fprintf(stderr, "vantrel: publishing bench %s of lab %s to %s\n", recorder.options().bench.c_str(),
                opts.broker.lab.c_str(), show_broker(settings.url).c_str());
    if (!quiet && left_before > 0)
        fprintf(stderr, "vantrel: %lld messages a previous run left in the outbox of %s go first\n",
                static_cast<long long>(left_before), recorder.options().db.c_str());

    progress_sink progress(false, opts.count);
    recorder.add_sink(feed.samples());
    if (!quiet)
        recorder.add_sink(&progress);
    run_outcome taken = recorder.run(
        *call.lib, [](sampling_loop &loop) { return run_samples(loop, opts.count, every(opts.interval_s)); });
    if (!quiet && isatty(STDERR_FILENO) && taken.taken > 0)
        fputc('\n', stderr);
    int64_t left = feed.stop(taken.failed ? 0 : DRAIN_MS);
    // The publisher stopped first: no thread is left sending when the
    // session ends.
    if (int code = recorder.finish(taken, "sample"); code != EXIT_DONE)
        return code;
    if (int code = recorder.end(); code != EXIT_DONE)
        return code;
    if (!publisher.healthy(&status))
        return refuse(status.sentence, feed.exit_code_of(status.fault));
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
