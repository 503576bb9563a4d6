// probe: a diagnosis of the link to the meter without the library. It opens
// and sets the line as the driver does, sends each channel's command the
// driver's way, listens longer than the driver would, and shows what came
// back and when, and what the driver would have made of it (driver_view.h).
// Nothing here opens /dev/ttyS0 unless it is the device asked for.
#include "device/port.h"

#include "commands/command.h"
#include "device/device_check.h"
#include "device/device_holders.h"
#include "device/driver_view.h"
#include "util/meter_lock.h"
#include "util/meter_facts.h"
#include "util/printable.h"
#include "doors/pty_pair.h"
#include "util/exit_codes.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// When the driver reads the reply, after its command (util/meter_facts.h).
constexpr double READ_AT_MS = DRIVER_READ_MS;
// The probe listens this long after the command, or until the line has
// been quiet this long after the driver's read.
constexpr double LISTEN_MS = 1000.0;
constexpr double QUIET_MS = 100.0;
// Bytes closer than this in time are shown as one run.
constexpr double RUN_GAP_MS = 10.0;
constexpr size_t BYTES_PER_ROW = 16;
constexpr const char *QUANTITIES[CHANNEL_COUNT] = {"pH", "mV", "temperature"};
// A meter that never stops sending: the probe reads this much of a
// channel's answer at most, and shows the first bytes of it.
constexpr size_t LISTEN_BYTES_MAX = 65536;
constexpr size_t SHOWN_BYTES_MAX = 256;

struct arrival {
    double ms;  // after the command's last write
    unsigned char byte;
};

struct channel_result {
    std::vector<arrival> bytes;
    bool cut_short = false;  // LISTEN_BYTES_MAX came before the line went quiet
    std::string line_failure;  // the read that ended the listening, when one failed
    int commands_taken = 0;    // bytes of the command the line took
};

double now_ms() { return 1e3 * monotonic_seconds(); }

void sleep_ms(int ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// The shortest text that reads back as the same double.
std::string shortest(double value)
{
    char text[40];
    for (int digits = 1; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// --- other programs holding the device --------------------------------------

std::string joined(const std::vector<std::string> &items, const char *separator)
{
    std::string list;
    for (const std::string &item : items)
        list += (list.empty() ? "" : separator) + item;
    return list;
}

int warn_of_holders(const serial_device &device, const struct stat &number)
{
    holders found = other_holders(number);
    if (!found.of_look_alike.empty())
        printf("note: descriptors with the device number %u:%u of %s that are not this device, and do not count:\n"
               "  %s\n",
               major(number.st_rdev), minor(number.st_rdev), device_name(device).c_str(),
               joined(found.of_look_alike, "\n  ").c_str());
    if (found.of_device.empty()) {
        if (geteuid() != 0)
            printf("note: only your own programs can be seen holding the device; as root the probe sees all\n");
        return EXIT_PORT_OK;
    }
    printf("warning: %s is open in another program: %s.\n"
           "  Whatever it reads is lost to the driver. A modem manager probing new serial devices\n"
           "  is a common cause: stop it (sudo systemctl stop ModemManager) or have it leave the\n"
           "  adapter alone (a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"). The probe goes on.\n",
           device_name(device).c_str(), joined(found.of_device, ", ").c_str());
    return EXIT_PORT_BUSY;
}

// --- the line, as the driver has it ----------------------------------------

// As the driver opens and sets it: read-write, non-blocking, raw, 9600 baud
// both ways, 8 data bits, no parity; stop bits, flow control and modem lines
// as found. Not through the link's own port_open and port_send: they keep
// one descriptor of their own, check nothing and say nothing, while the
// probe must tell every failure and count every byte taken, and never
// become the controlling terminal (which changes nothing on the line).
// Answers the descriptor, or -1 with the exit code in *fault.
int open_line(const serial_device &device, int *fault)
{
    int fd = open(device.resolved.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        fprintf(stderr, "vantrel: cannot open %s: %s\n", device_name(device).c_str(), strerror(error));
        *fault = error == EACCES ? EXIT_PORT_NO_PERMISSION : EXIT_PORT_NOT_SERIAL;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != device.checked.st_dev || opened.st_ino != device.checked.st_ino ||
        opened.st_rdev != device.checked.st_rdev) {
        fprintf(stderr, "vantrel: %s is no longer the device that was checked\n", device_name(device).c_str());
        close(fd);
        *fault = EXIT_PORT_NOT_SERIAL;
        return -1;
    }
    termios settings;
    memset(&settings, 0, sizeof settings);
    if (tcgetattr(fd, &settings) != 0) {
        fprintf(stderr, "vantrel: %s is not a serial line: %s\n", device_name(device).c_str(), strerror(errno));
        close(fd);
        *fault = EXIT_PORT_NOT_SERIAL;
        return -1;
    }
    cfmakeraw(&settings);
    cfsetospeed(&settings, B9600);
    cfsetispeed(&settings, B9600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        printf("warning: the line's settings were not taken: %s\n", strerror(errno));
    return fd;
}

// One write per byte, as the driver sends; a byte the line does not take is lost.
int send_command(int fd, const channels::channel_row &row)
{
    int taken = 0;
    for (int32_t k = 0; k < row.command_length; k++)
        if (write(fd, row.command + k, 1) == 1)
            taken++;
    return taken;
}

bool listening_done(const channel_result &result, double elapsed)
{
    if (elapsed >= LISTEN_MS)
        return true;
    return !result.bytes.empty() && elapsed >= READ_AT_MS && elapsed - result.bytes.back().ms >= QUIET_MS;
}

// Everything that comes back within the listening time, each byte with the
// time of the read that brought it.
void listen(int fd, double sent_at, channel_result *result)
{
    unsigned char buffer[4096];
    for (;;) {
        double elapsed = now_ms() - sent_at;
        if (listening_done(*result, elapsed))
            return;
        double until = result->bytes.empty() ? LISTEN_MS
                                             : std::max(READ_AT_MS, result->bytes.back().ms + QUIET_MS);
        pollfd wait_for{fd, POLLIN, 0};
        int ready = poll(&wait_for, 1, static_cast<int>(std::min(until, LISTEN_MS) - elapsed) + 1);
        if (ready <= 0)
            continue;
        size_t room = LISTEN_BYTES_MAX - result->bytes.size();
        ssize_t count = read(fd, buffer, std::min(sizeof buffer, room));
        double at = now_ms() - sent_at;
        if (count > 0) {
            for (ssize_t i = 0; i < count; i++)
                result->bytes.push_back({at, buffer[i]});
            if (result->bytes.size() >= LISTEN_BYTES_MAX) {
                result->cut_short = true;
                return;
            }
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            result->line_failure = count == 0 ? "the line hung up" : std::string("the line failed: ") + strerror(errno);
            return;
        }
    }
}

std::vector<unsigned char> bytes_by(const channel_result &result, double ms)
{
    std::vector<unsigned char> bytes;
    for (const arrival &a : result.bytes)
        if (a.ms <= ms)
            bytes.push_back(a.byte);
    return bytes;
}

std::string field_text(const channels::channel_row &row, const reply_text &reply)
{
    return printable_bytes(reply.chars + row.field_start - 1, static_cast<size_t>(row.field_length));
}

std::string positions(const channels::channel_row &row)
{
    return std::to_string(row.field_start) + "-" + std::to_string(row.field_start + row.field_length - 1);
}

// Why a field of a reply that came whole does not convert, in words.
std::string what_is_wrong(const channels::channel_row &row, const reply_text &reply, size_t received)
{
    const unsigned char *field = reply.chars + row.field_start - 1;
    const unsigned char *end = field + row.field_length;
    size_t field_end = static_cast<size_t>(row.field_start + row.field_length - 1);
    auto holds = [&](auto test) { return std::find_if(field, end, test) != end; };
    if (received < field_end)
        return "the reply is too short: " + std::to_string(received) + " bytes came, the field ends at position " +
               std::to_string(field_end) + " (the driver's filler \"x\" or spaces fall in it)";
    if (field[0] == '\0')
        return "a NUL byte begins the field";
    if (holds([](unsigned char c) { return c == ','; }))
        return "a decimal comma: the driver reads only a decimal point";
    if (holds([](unsigned char c) { return c == '\r' || c == '\n'; }))
        return "the line end falls in the field: another layout, or a value not padded to its width";
    if (holds([](unsigned char c) { return isalpha(c) && c != 'e' && c != 'E'; }))
        return "letters in the field (a unit, or another layout): the value must stand alone in positions " +
               positions(row);
    if (end[-1] == ' ')
        return "a space after the value: it must be right-aligned, ending at position " + std::to_string(field_end);
    return "the field is not a number the driver converts";
}

void show_runs(const channel_result &result)
{
    size_t start = 0;
    size_t shown = std::min(result.bytes.size(), SHOWN_BYTES_MAX);
    while (start < shown) {
        size_t end = start + 1;
        while (end < shown && end - start < BYTES_PER_ROW &&
               result.bytes[end].ms - result.bytes[end - 1].ms <= RUN_GAP_MS &&
               (result.bytes[end].ms <= READ_AT_MS) == (result.bytes[start].ms <= READ_AT_MS))
            end++;
        std::vector<unsigned char> run;
        std::string hex;
        char one[4];
        for (size_t i = start; i < end; i++) {
            run.push_back(result.bytes[i].byte);
            snprintf(one, sizeof one, "%02x ", result.bytes[i].byte);
            hex += one;
        }
        char from[16], to[16];
        snprintf(from, sizeof from, "+%.1f", result.bytes[start].ms);
        snprintf(to, sizeof to, "+%.1f", result.bytes[end - 1].ms);
        printf("  %7s .. %7s ms  %2zu bytes  %-48s \"%s\"\n", from, to, run.size(), hex.c_str(),
               printable_bytes(run.data(), run.size()).c_str());
        start = end;
    }
    if (shown < result.bytes.size())
        printf("  ... and %zu bytes more, up to +%.1f ms, not shown%s\n", result.bytes.size() - shown,
               result.bytes.back().ms, result.cut_short ? " (the probe reads no more than that)" : "");
}

// What the meter sends around a field is its own affair; what shows a
// meter answering another command's reply is that two commands got the
// same bytes back. Answers what is wrong, or "".
std::string same_reply_problem(int32_t channel, const channel_result results[])
{
    std::vector<unsigned char> mine = bytes_by(results[channel], READ_AT_MS);
    std::string same;
    for (int32_t other = 0; other < CHANNEL_COUNT; other++)
        if (other != channel && bytes_by(results[other], READ_AT_MS) == mine)
            same += std::string(same.empty() ? "" : " and ") + "the " + QUANTITIES[other] + " command";
    if (same.empty())
        return "";
    return "the same reply as to " + same + ": the meter answers one reply to several commands";
}

// The channel's problem, shown in words: EXIT_PORT_OK, SILENT, LATE or
// UNUSABLE; for an unusable reply, what is wrong with it in *wrong.
int judge(int32_t channel, const channel_result results[], std::string *wrong)
{
    const channels::channel_row &row = *channels::channel_lookup(channel);
    const channel_result &result = results[channel];
    if (result.bytes.empty()) {
        if (result.line_failure.empty())
            printf("  nothing came back within %.0f ms\n", LISTEN_MS);
        else
            printf("  nothing came back: %s\n", result.line_failure.c_str());
        printf("  silent\n");
        return EXIT_PORT_SILENT;
    }
    std::vector<unsigned char> in_time = bytes_by(result, READ_AT_MS);
    driver_reading driver = driver_reading_of(row, in_time.data(), in_time.size());
    // One read of at most DRIVER_READ_BYTES, of which the driver keeps 15.
    size_t taken = std::min(in_time.size(), DRIVER_READ_BYTES);
    const char *kept = in_time.size() > DRIVER_READ_BYTES ? " (all its one read takes; it keeps the first 15)"
                       : taken > 15                       ? " (and keeps the first 15)"
                                                          : "";
    printf("  the driver's read at +%.0f ms takes %zu bytes%s: reply \"%s\"\n", READ_AT_MS, taken, kept,
           printable_bytes(driver.reply.chars, sizeof driver.reply.chars).c_str());
    printf("  field %s \"%s\" -> %s\n", positions(row).c_str(), field_text(row, driver.reply).c_str(),
           driver.converted ? shortest(driver.value).c_str() : "no value");
    if (result.cut_short) {
        char text[160];
        snprintf(text, sizeof text,
                 "the meter does not stop sending: %zu bytes by +%.0f ms; the driver's one read may begin "
                 "anywhere in such a stream",
                 result.bytes.size(), result.bytes.back().ms);
        *wrong = text;
        printf("  unusable: %s\n", wrong->c_str());
        return EXIT_PORT_UNUSABLE;
    }
    if (driver.converted) {
        *wrong = same_reply_problem(channel, results);
        if (!wrong->empty()) {
            printf("  unusable: %s\n", wrong->c_str());
            return EXIT_PORT_UNUSABLE;
        }
        printf("  usable\n");
        return EXIT_PORT_OK;
    }
    std::vector<unsigned char> everything = bytes_by(result, LISTEN_MS);
    driver_reading whole = driver_reading_of(row, everything.data(), everything.size());
    bool late = everything.size() > in_time.size();
    if (late)
        printf("  late: the reply came after the driver's read (its last byte at +%.1f ms)%s%s\n",
               result.bytes.back().ms, whole.converted ? "; in time it would give " : "",
               whole.converted ? shortest(whole.value).c_str() : "");
    if (!whole.converted) {
        *wrong = what_is_wrong(row, whole.reply, everything.size());
        printf("  unusable: %s\n", wrong->c_str());
    }
    return late ? EXIT_PORT_LATE : EXIT_PORT_UNUSABLE;
}

// The channel's command, one write per byte, and everything that comes back.
channel_result probe_channel(int fd, int32_t channel)
{
    const channels::channel_row &row = *channels::channel_lookup(channel);
    // The driver opens the line anew for each reading; what came after an
    // earlier channel's reply is not this channel's.
    tcflush(fd, TCIFLUSH);
    channel_result result;
    result.commands_taken = send_command(fd, row);
    listen(fd, now_ms(), &result);
    return result;
}

void show_channel(int32_t channel, const channel_result &result)
{
    const channels::channel_row &row = *channels::channel_lookup(channel);
    printf("\nchannel %d, %s: sent \"%s\", one write per byte (%d of %d taken)\n", channel, QUANTITIES[channel],
           printable_bytes(row.command, static_cast<size_t>(row.command_length)).c_str(), result.commands_taken,
           row.command_length);
    show_runs(result);
}

int first_problem(int found, int next)
{
    if (found == EXIT_PORT_OK)
        return next;
    return next == EXIT_PORT_OK ? found : std::min(found, next);
}

const char *verdict_text(int code)
{
    switch (code) {
    case EXIT_PORT_OK: return "the meter answers every channel with a usable value";
    case EXIT_PORT_NO_DEVICE: return "no such device";
    case EXIT_PORT_NO_PERMISSION: return "no permission to use the device";
    case EXIT_PORT_NOT_SERIAL: return "not a serial line";
    case EXIT_PORT_BUSY: return "the device is open in another program";
    case EXIT_PORT_SILENT:
        return "silent: nothing came back; check the cable (a null-modem adapter?), that the meter is on, "
               "and its line setting: 9600 baud, 8 data bits, no parity";
    case EXIT_PORT_LATE: return "late: the reply came after the 200 ms the driver waits for it";
    case EXIT_PORT_UNUSABLE: return "replies the driver cannot use";
    }
    return "?";
}

int verdict(int code, const std::string &details = "")
{
    printf("\nverdict: %s (exit %d)\n%s", verdict_text(code), code, details.c_str());
    return code;
}

int run(const invocation &call)
{
    const std::string &given = call.common.port;
    serial_device device;
    int found = check_serial_device(given, &device);
    if (found != EXIT_PORT_OK)
        return verdict(found);
    struct stat number;
    if (stat(device.resolved.c_str(), &number) != 0)
        return verdict(EXIT_PORT_NO_DEVICE);
    // The probe's commands are transactions too: not while another
    // program reads the same meter.
    meter_lock lock;
    std::string why;
    lock_answer answer = lock.take(device.resolved, static_cast<int>(call.common.lock_timeout_s * 1000.0 + 0.5), &why);
    if (answer != lock_answer::taken) {
        fprintf(stderr, "vantrel: %s\n", why.c_str());
        return lock_exit_code(answer);
    }
    printf("probe of %s\n", device_name(device).c_str());
    found = warn_of_holders(device, number);
    int fault = EXIT_PORT_OK;
    int fd = open_line(device, &fault);
    if (fd < 0)
        return verdict(fault);
    printf("line: opened read-write and non-blocking; raw, 9600 baud, 8 data bits, no parity\n");
    sleep_ms(SETTLE_MS);
    // Every channel is heard before any is judged: a reply is judged
    // against the replies to the other commands too.
    channel_result results[CHANNEL_COUNT];
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        results[channel] = probe_channel(fd, channel);
    close(fd);
    std::string unusable;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++) {
        std::string wrong;
        show_channel(channel, results[channel]);
        found = first_problem(found, judge(channel, results, &wrong));
        if (!wrong.empty())
            unusable += "  channel " + std::to_string(channel) + ", " + QUANTITIES[channel] + ": " + wrong + "\n";
    }
    return verdict(found, found == EXIT_PORT_UNUSABLE ? unusable : "");
}

void add_options(CLI::App &) {}

}  // namespace

extern const command_row probe_command = {"probe", "diagnose the link to the meter, without the library",
                                          add_options, needs::device, run};
