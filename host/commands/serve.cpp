// serve: the live view in a browser. Reads the meter continuously through
// the shared sampling loop, as log does, and hands each sample to the live
// session (lib/web), which any number of browsers watch: the projector
// view, the live curve, a titration run from the page by the one who holds
// the control token printed at start, and the downloads. With --broker
// the same samples, and the page's titration as it grows, go to the
// broker too, for the class view. With --class it
// reads no meter: it shows every bench of a lab, a tile a bench, as the
// broker brings their samples (the benches run publish).
#include "broker_options.h"
#include "cli.h"
#include "commands/command.h"
#include "display.h"
#include "recording/broker_feed.h"
#include "recording/csv_out.h"
#include "recording/page_titrations.h"
#include "recording/recording_run.h"

#include "util/exit_codes.h"
#include "util/stop_signals.h"
#include "mqtt/class_view.h"
#include "vantrel.h"
#include "web/class_server.h"
#include "web/control_token.h"
#include "web/live_session.h"
#include "web/web_server.h"

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

struct serve_options {
    std::string listen = "127.0.0.1:8580";
    double interval_s = 1.0;
    double burette_ml = DEFAULT_BURETTE_ML;  // the largest volume the burette box takes
    bool whole_class = false;      // --class: the benches through the broker
    broker_options broker;
};

serve_options opts;
// With --broker: the samples kept in memory while the broker is away
// (without --db), and how long the end waits for it to take what waits.
constexpr int64_t PUBLISHED_QUEUE_LIMIT = 100000;
constexpr int PUBLISHED_DRAIN_MS = 10000;
// --db and the session's metadata, --calibrated: every sample also goes
// into the record store, and each titration run from the page.
recording_run recorder("serve");

const char SERVE_HELP[] =
    "Prints two addresses: the one with ?token= controls the session (open it on\n"
    "the projector; it is printed only here, never on the page), the other is\n"
    "read-only, for any number of viewers; the page shows that one with its QR\n"
    "code. With --listen 0.0.0.0:8580 it prints this machine's addresses for the\n"
    "other PCs of the classroom (its firewall must let that TCP port in). The page\n"
    "shows pH, mV and °C in the elements #ph, #mv and #celsius; with --calibrated\n"
    "also the pH from the calibration in use in #calibrated-ph. Ctrl-C or SIGTERM\n"
    "ends the session after the sample under way.\n"
    "With --class --broker mqtt://HOST [--lab NAME] it reads no meter: the page\n"
    "shows every bench of the lab that publishes to the broker (vantrel publish),\n"
    "a tile a bench with its name, live pH, a small curve and what became of it; a\n"
    "click opens the bench's chart. --credentials names the class view's login.\n"
    "With --class --db FILE every bench's samples go into the record store as they\n"
    "arrive, a session for each run of a bench (its bench and lab), duplicates kept\n"
    "once; the broker keeps what comes while the class view is down.\n"
    "Without --class, --broker mqtt://HOST publishes this bench as publish does,\n"
    "and each titration of the page as it grows, for the class view.\n";

void add_options(CLI::App &command)
{
    command.add_option("--listen", opts.listen,
                       "ADDRESS:PORT to listen on; 0.0.0.0:8580 lets the class network see the page")
        ->check(CLI::Validator(
            [](std::string &text) {
                listen_address at;
                std::string why;
                return parse_listen_address(text, &at, &why) ? std::string() : why;
            },
            ""))
        ->type_name("ADDRESS:PORT")
        ->capture_default_str();
    takes_number(command.add_option("-i,--interval", opts.interval_s, "seconds from the start of one sample to the next")
                     ->capture_default_str(),
                 "SECONDS", AT_LEAST_ZERO, "seconds from one sample to the next");
    takes_number(command.add_option("--burette-ml", opts.burette_ml,
                                    "by hand on the page: the largest volume that can be entered, mL")
                     ->capture_default_str(),
                 "ML", BURETTE_VOLUME, "the burette's largest volume in mL");
    command.add_flag("--class", opts.whole_class,
                     "every bench of a lab through the broker, a tile a bench; no meter is read");
    add_broker_options(command, &opts.broker, false);
    command.footer(SERVE_HELP);
    recorder.add_options(command, true);
}

// The page's folder: share/vantrel/page beside an installed bin/, else the
// source tree's, for a build that runs where it was built.
std::string page_folder()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        std::string bin = self;
        bin = bin.substr(0, bin.rfind('/'));
        std::string installed = bin.substr(0, bin.rfind('/')) + "/share/vantrel/page";
        if (access((installed + "/index.html").c_str(), R_OK) == 0)
            return installed;
    }
    return VANTREL_PAGE_SOURCE_DIR;
}

// This machine's IPv4 addresses other than loopback: where the class finds
// the page when it listens on every network.
std::vector<std::string> network_addresses()
{
    std::vector<std::string> found;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return found;
    for (ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0)
            found.push_back(text);
    }
    freeifaddrs(all);
    return found;
}

std::string page_url(const std::string &host, int port)
{
    return "http://" + host + ":" + std::to_string(port) + "/";
}

// Where this machine's own browser finds the page.
std::string local_url(const listen_address &at, int port)
{
    return page_url(at.host == "0.0.0.0" ? "127.0.0.1" : at.host, port);
}

// The read-only address the page offers the class (and its QR code): on
// every network, the first of this machine's own addresses, since
// 127.0.0.1 on a student's PC or phone is that device itself.
std::string viewer_url(const listen_address &at, int port)
{
    std::vector<std::string> own = at.host == "0.0.0.0" ? network_addresses() : std::vector<std::string>();
    return own.empty() ? local_url(at, port) : page_url(own.front(), port);
}

// The page's files, the address and the read-only address offered.
// EXIT_DONE, or the code of the refusal, said.
int set_up_server(view_server &server, const listen_address &at)
{
    std::string why;
    if (!server.load_page(page_folder(), CHART_JS_PATH, &why))
        return refuse(why, EXIT_SERVE_NO_PAGE);
    if (!server.bind(at, &why))
        return refuse(why, EXIT_SERVE_CANNOT_LISTEN);
    if (!server.set_viewer_address(viewer_url(at, server.port()), &why))
        return refuse(why, EXIT_SERVE_NO_PAGE);
    return EXIT_DONE;
}

// On every network: the addresses the other PCs of the classroom use, and
// what may stand in their way.
void say_class_network(const listen_address &at, int port)
{
    if (at.host != "0.0.0.0")
        return;
    std::vector<std::string> own = network_addresses();
    printf("vantrel: listening on every network of this machine: the class network can see the page");
    if (own.empty())
        printf(", but this machine has no network address besides 127.0.0.1");
    for (const std::string &address : own)
        printf(", %s", page_url(address, port).c_str());
    printf("\nvantrel: a firewall on this machine must let TCP port %d in for the other PCs to reach it\n", port);
}

// The addresses, on standard output: the one with the token only here,
// never on the page, which the class sees.
void say_where(const listen_address &at, int port, const std::string &token)
{
    std::string base = local_url(at, port);
    printf("vantrel: the live view, with the controls (open it on the projector): %s?token=%s\n", base.c_str(),
           token.c_str());
    printf("vantrel: keep this address off the projector: whoever has it controls the session\n");
    printf("vantrel: for viewers, read-only: %s\n", base.c_str());
    say_class_network(at, port);
    printf("vantrel: Ctrl-C ends the session\n");
    fflush(stdout);
}

// With --broker: the titration run from the page to the broker, whole at
// each of its readings, and at its end (stopped, past its max_ml, serve
// ending), as titrate --broker publishes one.
class page_titration_feed {
public:
    explicit page_titration_feed(broker_feed *feed) : feed_(feed) {}

    bool follow(const sample &s, const titration_step &step, std::string *why)
    {
        if (!feed_)
            return true;
        if (open_ && (step.titration != number_ || !step.running) && !finish(why))
            return false;
        if (!step.reading)
            return true;
        if (!open_) {
            open_ = true;
            number_ = step.titration;
            request_ = step.request;
            series_ = titration_series{};
        }
        auto value = [](const timed_reading &r) { return has_value(r) ? r.value : NAN; };
        last_ = {s.readings[0].time, s.readings[0].seconds, step.ml, value(s.readings[0]), value(s.readings[1]),
                 value(s.readings[2])};
        series_.keep(last_);
        return send(false, why);
    }
    bool finish(std::string *why)
    {
        if (!open_)
            return true;
        open_ = false;
        return send(true, why);
    }
    int code() const { return feed_ ? feed_->failure_code() : EXIT_DONE; }

private:
    bool send(bool finished, std::string *why)
    {
        return feed_->titration(
            titration_message(series_.points(), csv_point(last_).ml, last_.time, finished,
                              analysis_request_of(request_, series_)),
            why);
    }

    broker_feed *feed_;
    bool open_ = false;
    uint64_t number_ = 0;
    titration_request request_;
    titration_series series_;
    titration_row last_{};
};

// Each sample to the live session: its values (NaN for none), its row of
// the session's CSV, as log writes it, and with --calibrated the pH from
// the calibration in use; then to the titration's record, and to the
// broker's.
class page_sink : public sample_sink {
public:
    page_sink(live_session &session, const recording_run &serving, page_titrations &titrations,
              page_titration_feed &published)
        : session_(session), serving_(serving), titrations_(titrations), published_(published)
    {
    }
    sink_answer take(const sample &s, std::string *why) override
    {
        auto value = [](const timed_reading &r) { return has_value(r) ? r.value : NAN; };
        titration_step step;
        session_.add({s.readings[0].time, s.readings[0].seconds, value(s.readings[0]), value(s.readings[1]),
                      value(s.readings[2]), log_csv_row(s), serving_.calibrated_ph(s), s.readings[0].began},
                     &step);
        if (!titrations_.follow(s, step, session_, why)) {
            code_ = titrations_.code();
            return sink_answer::failed;
        }
        if (!published_.follow(s, step, why)) {
            code_ = published_.code();
            return sink_answer::failed;
        }
        return sink_answer::more;
    }
    int failure_code() const override { return code_ != EXIT_DONE ? code_ : EXIT_OUTPUT; }

private:
    live_session &session_;
    const recording_run &serving_;
    page_titrations &titrations_;
    page_titration_feed &published_;
    int code_ = EXIT_DONE;
};

bool reads_meter_now() { return !opts.whole_class; }

// The broker's subscriber as the class page's source.
class broker_class : public class_source {
public:
    explicit broker_class(const class_view &view) : view_(view) {}
    std::string class_json() const override { return view_.json(); }
    std::vector<stream_event> changes_after(uint64_t seq, int wait_ms, bool *closed) const override
    {
        return view_.after(seq, wait_ms, closed);
    }
    uint64_t last_change() const override { return view_.last_seq(); }

private:
    const class_view &view_;
};

// serve --class --db: every bench's sample into the record store as it
// arrives, the session of each bench's run its own. A failure to store
// ends the class view (SIGTERM to itself, which its main thread waits
// for) with the store's sentence and code; the broker keeps the rest.
class store_keeper : public class_keeper {
public:
    explicit store_keeper(record_store &store) : store_(store) {}
    bool keep(const std::string &lab, const std::string &bench, const class_sample &s, bool *duplicate,
              std::string *why) override
    {
        store_status status;
        if (store_.add_bench_sample({lab, bench, s.run}, {s.seq, s.time, s.ph, s.mv, s.celsius}, duplicate,
                                    &status))
            return true;
        return refused(status, why);
    }
    bool finished(const std::string &lab, const std::string &bench, std::string *why) override
    {
        store_status status;
        return store_.end_bench_run(lab, bench, &status) || refused(status, why);
    }
    void failed(const std::string &) override { kill(getpid(), SIGTERM); }
    // The store's failure, if there was one.
    const store_status &failure() const { return failure_; }

private:
    bool refused(const store_status &status, std::string *why)
    {
        std::lock_guard<std::mutex> held(lock_);
        failure_ = status;
        *why = status.sentence;
        return false;
    }
    record_store &store_;
    std::mutex lock_;
    store_status failure_;
};

// The class view's client id at the broker, for its persistent session:
// the same for the same lab and store on this computer, so that a restart
// takes up what the broker kept; another store or lab has its own.
std::string class_client_id(const std::string &lab, const std::string &db)
{
    char full[PATH_MAX];
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string where = std::string(host) + ":" + (realpath(db.c_str(), full) ? full : db);
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : where)
        hash = (hash ^ c) * 1099511628211ULL;
    char id[128];
    snprintf(id, sizeof id, "vantrel-class-%s-%016llx", lab.c_str(), static_cast<unsigned long long>(hash));
    return id;
}

// The class view until Ctrl-C or SIGTERM: the broker's subscriber and the
// page's server, both made with the stop signals held back, which this
// thread waits for.
int run_class(const listen_address &at)
{
    if (opts.broker.broker.empty())
        return refuse("serve --class needs --broker mqtt://HOST, the broker the benches publish to", EXIT_USAGE);
    broker_access access;
    if (int code = check_broker_options(opts.broker, &access); code != EXIT_DONE)
        return code;
    class_view_options settings;
    settings.url = access.url;
    settings.lab = opts.broker.lab;
    settings.log_in = access.log_in;
    settings.login = access.login;
    settings.cafile = opts.broker.cafile;
    recording records;
    if (int code = open_recording(recorder.options(), true, &records); code != EXIT_DONE)
        return code;
    std::unique_ptr<store_keeper> keeper;
    if (records.store) {
        keeper = std::make_unique<store_keeper>(*records.store);
        settings.keeper = keeper.get();
        settings.client_id = class_client_id(opts.broker.lab, recorder.options().db);
    }
    class_view view(settings);
    broker_class source(view);
    class_server server(source);
    if (int code = set_up_server(server, at); code != EXIT_DONE)
        return code;
    publish_status status;
    if (!view.start(&status))
        return refuse(status.sentence, broker_exit_code(status.fault));

    signals_held held(stop_signal_set());
    server.start();
    printf("vantrel: the class view of lab %s, read-only: %s\n", opts.broker.lab.c_str(),
           local_url(at, server.port()).c_str());
    say_class_network(at, server.port());
    if (records.store)
        printf("vantrel: every bench's samples go into %s\n", records.store->path().c_str());
    printf("vantrel: Ctrl-C ends it\n");
    fflush(stdout);
    wait_for_stop_signal();
    view.stop();
    server.stop();
    if (keeper && keeper->failure().fault != store_fault::none)
        return store_failed(keeper->failure());
    return EXIT_DONE;
}

int run(const invocation &call)
{
    if (opts.whole_class) {
        // It records nothing and paces nothing: those options would be
        // ignored, and none is ignored in silence.
        const CLI::App *command = call.program.get_subcommand("serve");
        for (const char *unused_here : {"--sample", "--group", "--note", "--bench", "--interval", "--calibrated", "--max-age",
                                        "--burette-ml"})
            if (command->count(unused_here) > 0)
                return refuse(std::string("serve --class reads no meter and records only what the benches send, "
                                          "so it takes no ") +
                                  unused_here,
                              EXIT_USAGE);
        listen_address at;
        std::string unused;
        parse_listen_address(opts.listen, &at, &unused);  // checked when parsed
        return run_class(at);
    }
    publisher_options settings;
    bool publishing = !opts.broker.broker.empty();
    if (publishing)
        if (int code = publisher_settings(opts.broker, recorder.options().bench, &settings); code != EXIT_DONE)
            return code;
    const driver &lib = *call.lib;
    std::string why;
    listen_address at;
    parse_listen_address(opts.listen, &at, &why);  // checked when parsed
    std::string token = new_control_token(&why);
    if (token.empty())
        return refuse(why, EXIT_SERVE_NO_TOKEN);
    live_session session(log_csv_header(), opts.interval_s, opts.burette_ml);
    web_server server(session, token);
    if (int code = set_up_server(server, at); code != EXIT_DONE)
        return code;
    if (int code = recorder.open(call.common.port, call.common.quiet, {}); code != EXIT_DONE)
        return code;

    broker_feed feed(recorder.options().bench, PUBLISHED_QUEUE_LIMIT);
    if (publishing) {
        int64_t left_before = 0;
        if (int code = feed.start(settings, recorder, &left_before); code != EXIT_DONE)
            return code;
    }
    // The store before the page, so that the store holds every sample shown.
    page_titrations titrations(recorder.options(), recorder.record(), call.common.port);
    page_titration_feed published(publishing ? &feed : nullptr);
    page_sink to_page(session, recorder, titrations, published);
    recorder.add_sink(&to_page);
    if (publishing)
        recorder.add_sink(feed.samples());
    run_outcome taken = recorder.run(lib, [&](sampling_loop &loop) {
        // The loop holds the stop signals back; the server's threads, started
        // inside it, inherit that, so the signals come to the loop alone.
        server.start();
        say_where(at, server.port(), token);
        run_outcome outcome = run_samples(loop, 0, every(opts.interval_s));
        server.stop();
        return outcome;
    });
    if (int code = recorder.finish(taken, "sample"); code != EXIT_DONE)
        return code;
    // A titration under way ends with the session, and its publication.
    if (!titrations.finish(&why))
        return refuse(why, titrations.code());
    if (publishing) {
        if (!published.finish(&why))
            return refuse(why, published.code());
        if (int code = feed.end(PUBLISHED_DRAIN_MS, call.common.quiet, recorder.options().db); code != EXIT_DONE) {
            recorder.end();
            return code;
        }
    }
    if (int code = recorder.end(); code != EXIT_DONE)
        return code;
    if (!call.common.quiet)
        fprintf(stderr, "vantrel: the session ended after %d samples\n", taken.taken);
    return recorder.say_missing();
}

}  // namespace

extern const command_row serve_command = {"serve", "the live view in a browser: readings, curve, titration",
                                          add_options, needs::meter, run, reads_meter_now};
