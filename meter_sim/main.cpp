// vantrel-meter-sim: a pH meter on a pseudo-terminal. It answers the
// meter's commands from a physical model (a titration, or the electrode in
// calibration buffers; or in a fault mode for testing hosts), sends its
// replies at the pace of the line, and runs until SIGTERM or SIGINT. The
// model's clock starts at the first command, so that a titration starts
// when the host starts reading.
#include "line.h"
#include "meter_model.h"
#include "chemistry/ph_standards.h"
#include "reply.h"

#include "util/options.h"
#include "util/printable.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <poll.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

volatile bool stop_requested = false;

void request_stop(int) { stop_requested = true; }

// Exit codes, listed under --help and in doc/vantrel-meter-sim.1.
constexpr int EXIT_STOPPED = 0;      // by SIGTERM or SIGINT
constexpr int EXIT_CANNOT_SERVE = 1; // no pseudo-terminal, or a file that cannot be written
constexpr int EXIT_USAGE = 5;        // unknown option or value, as vantrel's
constexpr char EXIT_CODES_HELP[] =
    "Exit codes:\n"
    "  0   stopped by SIGTERM or SIGINT\n"
    "  1   no pseudo-terminal, or the log or --pty-path file cannot be written\n"
    "  5   unknown option or value\n";

constexpr int DEFAULT_DELAY_MS = 20;
// Late mode answers well after the single read that hosts make 200 ms after
// the command, or at once when the host's next command comes first (see
// wait_to_reply).
constexpr int LATE_DELAY_MS = 500;
constexpr int POLL_MS = 100;

struct options {
    std::string pty_path_file;
    meter_mode mode = meter_mode::model;
    int delay_ms = -1;
    std::vector<double> fixed = {7.0, 0.0, 25.0};
    bool use_fixed = false;  // fixed mode, or another mode given --fixed
    std::string log_path;
    bool check_settings = false;
    titration_setup titration;
    std::vector<double> buffers = {4.01, 7.00, 10.01};
    std::string buffer_set = DEFAULT_BUFFER_SET.name;
    unsigned seed = 0;
    std::string volume_file;  // the titrant added, as a by-hand titration writes it
    reply_frame frame;
};

struct meter {
    options opts;
    meter_line line;
    FILE *log = nullptr;
    timespec started{};        // for the log: since the line was served
    timespec first_command{};  // for the model
    bool commanded = false;
    // Buffers mode: the buffer the electrode stands in, and whether the
    // host has read the temperature in it yet.
    size_t buffer = 0;
    bool temperature_read = false;
    std::mt19937 noise;
    std::string pending;  // bytes of a command not yet ended by a carriage return
    bool overflowed = false;  // pending outgrew the input buffer: bytes are dropped up to the next CR
};

// The meter's input buffer: the longest command it takes is a few bytes; a
// line that outgrows this is dropped whole, up to its carriage return.
constexpr size_t INPUT_BUFFER_BYTES = 64;

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Printable form of line bytes.
std::string escaped(const std::string &bytes)
{
    return printable_bytes(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

void log_line(meter &m, const std::string &text)
{
    if (m.log == nullptr)
        return;
    fprintf(m.log, "%.6f %s\n", seconds_since(m.started), text.c_str());
    fflush(m.log);
}

// The volume last written to the volume file (its last number), or NaN
// while there is none. Only the file's last bytes are read.
double followed_volume(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return NAN;
    char text[64] = {0};
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        fseek(f, size > 63 ? size - 63 : 0, SEEK_SET);
    }
    size_t got = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[got] = '\0';
    char *last = text + got;
    while (last > text && (last[-1] == '\n' || last[-1] == ' '))
        *--last = '\0';
    while (last > text && last[-1] != '\n' && last[-1] != ' ')
        last--;
    char *end = nullptr;
    double ml = strtod(last, &end);
    return end != last && std::isfinite(ml) && ml >= 0.0 ? ml : NAN;
}

meter_values current_values(meter &m)
{
    if (m.opts.use_fixed)
        return {m.opts.fixed[0], m.opts.fixed[1], m.opts.fixed[2]};
    std::normal_distribution<double> ph_noise(0.0, m.opts.titration.noise_ph);
    double seconds = seconds_since(m.first_command);
    if (m.opts.mode == meter_mode::buffers)
        return buffer_values(m.opts.titration.electrode, m.opts.buffers[m.buffer],
                             buffer_set_named(m.opts.buffer_set).label_celsius, sample_celsius(m.opts.titration, seconds),
                             ph_noise(m.noise));
    if (!m.opts.volume_file.empty()) {
        double ml = followed_volume(m.opts.volume_file);
        return model_values_at(m.opts.titration, std::isnan(ml) ? 0.0 : ml, seconds, ph_noise(m.noise));
    }
    return model_values(m.opts.titration, seconds, ph_noise(m.noise));
}

void start_clock_once(meter &m)
{
    if (m.commanded)
        return;
    clock_gettime(CLOCK_MONOTONIC, &m.first_command);
    m.commanded = true;
}

// A host checking an electrode reads the temperature once in each buffer,
// first: every temperature command after the first finds the electrode in
// the next buffer.
void follow_buffers(meter &m, quantity asked)
{
    if (m.opts.mode != meter_mode::buffers || asked != quantity::celsius)
        return;
    if (m.temperature_read)
        m.buffer = (m.buffer + 1) % m.opts.buffers.size();
    m.temperature_read = true;
}

double reply_delay_seconds(const options &opts)
{
    if (opts.delay_ms >= 0)
        return opts.delay_ms / 1000.0;
    return (opts.mode == meter_mode::late ? LATE_DELAY_MS : DEFAULT_DELAY_MS) / 1000.0;
}

// The wait before a reply. A late reply is sent when the host's next command
// comes, if that is before the delay: the host sends it only once done with
// the read this reply misses, so the reply is after that read whatever the
// scheduling, and the next command's drop_stale_input removes it long
// before the next read (200 ms after that command). On the delay alone, a
// host reading one channel after another (a command every 300 ms, each read
// 200 ms after its command) would find a reply 500 ms late in its next read.
bool wait_to_reply(const meter &m)
{
    double seconds = reply_delay_seconds(m.opts);
    if (m.opts.mode == meter_mode::late)
        return sleep_unless_sent_to(m.line, seconds, &stop_requested);
    return sleep_unless_stopped(seconds, &stop_requested);
}

void report_settings(meter &m, const termios &settings)
{
    std::string faults = settings_faults(settings);
    std::string report = faults.empty()
                             ? "settings ok: raw, 8 data bits, no parity, 9600 baud both ways"
                             : "settings wrong: " + faults;
    log_line(m, report);
    fprintf(stderr, "vantrel-meter-sim: %s\n", report.c_str());
}

// A meter gone wild: the reply over and over, as fast as the line takes
// it, for FLOOD_SECONDS; what the line does not take is dropped.
constexpr double FLOOD_SECONDS = 1.5;

void flood(meter &m, const std::string &reply)
{
    std::string block;
    while (block.size() < 4096)
        block += reply;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long sent = 0;
    while (!stop_requested && seconds_since(start) < FLOOD_SECONDS && m.line.master_fd >= 0) {
        ssize_t count = write(m.line.master_fd, block.data(), block.size());
        if (count > 0)
            sent += count;
        else if (!sleep_unless_stopped(0.001, &stop_requested))
            break;
    }
    log_line(m, "flooded " + std::to_string(sent) + " bytes");
}

void answer(meter &m, const std::string &command)
{
    start_clock_once(m);
    log_line(m, "received \"" + escaped(command + "\r") + "\"");
    termios settings{};
    bool have_settings = line_settings(m.line, &settings);
    if (m.opts.check_settings && have_settings)
        report_settings(m, settings);
    if (m.opts.mode == meter_mode::hangup) {
        log_line(m, "hanging up");
        hang_up(&m.line);
        return;
    }
    drop_stale_input(m.line);
    quantity asked = command_quantity(command);
    follow_buffers(m, asked);
    std::string reply = reply_for(asked, current_values(m), m.opts.mode, m.noise, m.opts.frame);
    if (reply.empty()) {
        log_line(m, "no reply");
        return;
    }
    if (!wait_to_reply(m))
        return;
    if (m.opts.mode == meter_mode::flood) {
        log_line(m, "sending \"" + escaped(reply) + "\" over and over");
        flood(m, reply);
        return;
    }
    double pace = have_settings ? character_seconds(settings) : 10.0 / 9600.0;
    log_line(m, "sending \"" + escaped(reply) + "\"");
    if (send_paced(m.line, reply, pace, &stop_requested))
        log_line(m, "sent");
}

// Collects the host's bytes into commands, each ended by a carriage return,
// in a buffer of INPUT_BUFFER_BYTES as the meter's own.
void take_input(meter &m, const char *bytes, ssize_t count)
{
    for (ssize_t i = 0; i < count && m.line.master_fd >= 0; i++) {
        if (bytes[i] != '\r') {
            if (m.overflowed)
                continue;
            if (m.pending.size() < INPUT_BUFFER_BYTES) {
                m.pending += bytes[i];
                continue;
            }
            m.overflowed = true;
            m.pending.clear();
            m.pending.shrink_to_fit();
            log_line(m, "input buffer full (" + std::to_string(INPUT_BUFFER_BYTES) +
                            " bytes without a carriage return): dropped up to the next carriage return");
            continue;
        }
        if (m.overflowed) {
            m.overflowed = false;
            continue;
        }
        std::string command;
        command.swap(m.pending);
        answer(m, command);
    }
}

void serve(meter &m)
{
    char buffer[256];
    while (!stop_requested) {
        if (m.line.master_fd < 0) {
            sleep_unless_stopped(POLL_MS / 1000.0, &stop_requested);
            continue;
        }
        pollfd wait_for{m.line.master_fd, POLLIN, 0};
        if (poll(&wait_for, 1, POLL_MS) <= 0)
            continue;
        ssize_t count = read(m.line.master_fd, buffer, sizeof buffer);
        if (count > 0)
            take_input(m, buffer, count);
        else if (count < 0 && errno != EAGAIN && errno != EINTR)
            sleep_unless_stopped(POLL_MS / 1000.0, &stop_requested);
    }
}

// The slave's path is published only once the meter serves it; the rename
// makes the file appear whole.
bool publish_pty_path(const std::string &file, const std::string &slave_path)
{
    std::string temporary = file + ".tmp";
    FILE *out = fopen(temporary.c_str(), "w");
    if (out == nullptr)
        return false;
    fprintf(out, "%s\n", slave_path.c_str());
    bool written = fclose(out) == 0;
    return written && rename(temporary.c_str(), file.c_str()) == 0;
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
}

// The titration, the electrode and the buffers of the model.
void define_sample_options(CLI::App &app, options &opts)
{
    titration_setup &t = opts.titration;
    takes_number(app.add_option("--equivalence-s", t.seconds_to_equivalence,
                                "seconds from the start of a titration to its (first) equivalence point"),
                 "SECONDS", ABOVE_ZERO, "seconds to the first equivalence point");
    takes_number(app.add_option("--rate", t.base_ml_per_minute,
                                "base added in mL per minute, in place of --equivalence-s"),
                 "ML_PER_MIN", ABOVE_ZERO, "mL of base per minute");
    takes_number(app.add_option("--acid-ml", t.acid_ml, "sample volume in mL")->capture_default_str(), "ML",
                 ABOVE_ZERO, "the sample's volume in mL");
    takes_number(app.add_option("--acid-molar", t.acid_molar, "acid concentration in mol/L")->capture_default_str(),
                 "MOLAR", ABOVE_ZERO, "the acid's concentration in mol/L");
    takes_numbers(app.add_option("--pka", t.acid_pka, "the acid's pKa values, comma-separated (none: a strong acid)")
                      ->delimiter(','),
                  "PKA[,PKA...]", ANY_NUMBER, "one or more", "the acid's pKa values");
    takes_number(app.add_option("--base-molar", t.base_molar, "base concentration in mol/L")->capture_default_str(),
                 "MOLAR", ABOVE_ZERO, "the base's concentration in mol/L");
    takes_number(app.add_option("--slope-percent", t.electrode.slope_percent,
                                "electrode slope as % of the Nernst slope")
                     ->capture_default_str(),
                 "PERCENT", ABOVE_ZERO, "the electrode's slope in % of the Nernst slope");
    takes_number(app.add_option("--offset-mv", t.electrode.offset_mv, "electrode potential at pH 7 in mV")
                     ->capture_default_str(),
                 "MV", ANY_NUMBER, "the electrode's potential at pH 7 in mV");
    takes_number(app.add_option("--noise-ph", t.noise_ph, "electrode noise, standard deviation in pH")
                     ->capture_default_str(),
                 "PH", AT_LEAST_ZERO, "the noise's standard deviation in pH");
    takes_number(app.add_option("--celsius", t.steady_celsius,
                                "hold the room at this temperature (default: drifting near 22)"),
                 "CELSIUS", number_rule{-20, 120, false, false}, "the room's temperature in °C");
    takes_numbers(app.add_option("--buffers", opts.buffers, "buffers mode: the buffers' labels, in order")
                      ->delimiter(','),
                  "PH[,PH...]", PH_VALUE, "one or more", "the buffers' labels");
    takes_word(app.add_option("--buffer-set", opts.buffer_set,
                              "buffers mode: the temperature, °C, technical buffers' labels hold at")
                   ->capture_default_str(),
               "SET", buffer_set_names());
    app.add_flag("--base-sample", t.base_in_beaker,
                 "the sample is a base (the fully deprotonated form of the acid of --pka; none: a strong base) "
                 "titrated with a strong acid of --base-molar");
    takes_number(app.add_option("--held-step-ml", t.held_step_ml,
                                "a disturbed electrode: from this volume on, the pH reads --held-step-ph higher"),
                 "ML", AT_LEAST_ZERO, "the volume in mL the held step starts at");
    takes_number(app.add_option("--held-step-ph", t.held_step_ph, "the held step's size in pH")->capture_default_str(),
                 "PH", ANY_NUMBER, "the held step's size in pH");
    takes_text(app.add_option("--volume-file", opts.volume_file,
                              "follow the titrant volume last written to this file (a by-hand titration's, "
                              "through VANTREL_SIMULATED_VOLUME) in place of the clock"),
               "FILE", "the file the titrant volume is read from");
}

// What the replies carry around their fields, as other meters frame them.
void define_frame_options(CLI::App &app, options &opts)
{
    const std::map<std::string, frame_kind> formats = {{"labels", frame_kind::labels}, {"none", frame_kind::none}};
    CLI::Option *format =
        takes_word(app.add_option("--format", opts.frame.kind,
                                  "labels: each reply begins with its quantity's tag and ends with its unit "
                                  "(\"pH= 7.012 pH\"); none: the value alone, right-aligned to end where "
                                  "it does with the tags")
                       ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description("")),
                   "FORMAT", {"labels", "none"}, true);
    CLI::Option *prefix = takes_text(app.add_option("--prefix", opts.frame.prefix,
                                                    "text before the value in every reply, in place of the tags"),
                                     "TEXT", "the text before the value");
    CLI::Option *suffix = takes_text(app.add_option("--suffix", opts.frame.suffix,
                                                    "text after the value in every reply, before the line end"),
                                     "TEXT", "the text after the value");
    prefix->excludes(format);
    suffix->excludes(format);
}

void define_options(CLI::App &app, options &opts)
{
    const std::map<std::string, meter_mode> modes = {
        {"model", meter_mode::model},     {"buffers", meter_mode::buffers},
        {"fixed", meter_mode::fixed},
        {"silent", meter_mode::silent},   {"late", meter_mode::late},
        {"partial", meter_mode::partial}, {"garbage", meter_mode::garbage},
        {"comma", meter_mode::comma},     {"long", meter_mode::long_reply},
        {"hangup", meter_mode::hangup},   {"ph-only", meter_mode::ph_only},
        {"flood", meter_mode::flood}};
    std::vector<std::string> mode_names;
    for (const auto &[name, mode] : modes)
        mode_names.push_back(name);
    takes_text(app.add_option("--pty-path", opts.pty_path_file,
                              "file to write the slave's path to once the meter is ready")
                   ->required(),
               "FILE", "the file to write the pseudo-terminal's path into");
    takes_word(app.add_option("--mode", opts.mode,
                              "model: titration in progress; buffers: the electrode in the --buffers in turn, "
                              "moving on at each temperature command after the first; "
                              "fixed: the --fixed values; silent: no reply; "
                              "late: reply after the host's read (at the delay, or at once when the next command "
                              "comes); partial: reply breaks off in the field; "
                              "garbage: field of non-numeric characters; comma: decimal comma; "
                              "long: reply longer than 16 bytes; hangup: closes the line at the first command; "
                              "ph-only: every command answered with the pH reply; "
                              "flood: each reply sent over and over, unpaced, for 1.5 s")
                   ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case).description("")),
               "MODE", mode_names, true);
    define_frame_options(app, opts);
    takes_number(app.add_option("--delay-ms", opts.delay_ms,
                                "delay from the command to the first byte of the reply (default 20, late 500)"),
                 "MS", AT_LEAST_ZERO, "milliseconds from the command to the reply");
    takes_numbers(app.add_option("--fixed", opts.fixed, "pH, mV and temperature to show in place of the model's")
                      ->delimiter(',')
                      ->expected(3),
                  "PH,MV,CELSIUS", ANY_NUMBER, "three", "pH, mV and °C");
    takes_text(app.add_option("--log", opts.log_path, "log of what the meter received and sent, with times"), "FILE",
               "the file to log into");
    app.add_flag("--check-settings", opts.check_settings,
                 "report the line settings the host left at each command");
    define_sample_options(app, opts);
    takes_number(app.add_option("--seed", opts.seed, "seed of the electrode noise and the garbage"), "N",
                 WHOLE_AT_LEAST_ZERO, "the seed of the noise");
}

}  // namespace

int main(int argc, char **argv)
{
    meter m;
    CLI::App app{"Simulated pH meter on a pseudo-terminal"};
    app.formatter(plain_formatter());
    define_options(app, m.opts);
    app.footer(EXIT_CODES_HELP);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        fprintf(stderr, "vantrel-meter-sim: %s\n", refusal_sentence(error, {&app}, command_words(argc, argv)).c_str());
        return EXIT_USAGE;
    }
    // The fault modes show the model's values unless fixed values are given.
    m.opts.use_fixed = m.opts.mode == meter_mode::fixed || app.count("--fixed") > 0;
    if (app.count("--prefix") > 0 || app.count("--suffix") > 0)
        m.opts.frame.kind = frame_kind::given;
    if (m.opts.buffers.empty()) {
        fprintf(stderr, "vantrel-meter-sim: --buffers needs at least one buffer\n");
        return 1;
    }

    install_stop_handlers();
    std::string why;
    if (!open_meter_line(&m.line, &why)) {
        fprintf(stderr, "vantrel-meter-sim: %s\n", why.c_str());
        return EXIT_CANNOT_SERVE;
    }
    if (!m.opts.log_path.empty() && (m.log = fopen(m.opts.log_path.c_str(), "a")) == nullptr) {
        fprintf(stderr, "vantrel-meter-sim: cannot write the log %s\n", m.opts.log_path.c_str());
        return EXIT_CANNOT_SERVE;
    }
    m.noise.seed(m.opts.seed);
    clock_gettime(CLOCK_MONOTONIC, &m.started);
    log_line(m, "serving " + m.line.slave_path);
    if (!publish_pty_path(m.opts.pty_path_file, m.line.slave_path)) {
        fprintf(stderr, "vantrel-meter-sim: cannot write %s\n", m.opts.pty_path_file.c_str());
        return EXIT_CANNOT_SERVE;
    }
    serve(m);
    log_line(m, "stopped");
    unlink(m.opts.pty_path_file.c_str());
    return EXIT_STOPPED;
}
