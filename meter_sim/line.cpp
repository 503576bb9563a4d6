/*
 * Runs the meter's end of a pseudo-terminal and makes it behave in time like a real serial wire.
 * open_meter_line fills a meter_line that the other functions use until hang_up closes it. The
 * settings a host leaves on the slave are read there, judged by settings_faults and turned by
 * character_seconds into the pace that send_paced keeps on the master. Waits run to absolute times
 * on the monotonic clock, and the bool they return tells the caller whether to carry on.
 */
#include "line.h"

#include "doors/pty_pair.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

// The rate is a double because B134 stands for 134.5 baud.
struct speed_row {
    speed_t code;
    double baud;
};

constexpr speed_row SPEEDS[] = {
    {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134.5},   {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

// Covers codes outside the table, B0 among them, so that character_seconds never divides by zero.
constexpr double FALLBACK_BAUD = 9600;

double baud_of(speed_t code)
{
    for (const speed_row &row : SPEEDS)
        if (row.code == code)
            return row.baud;
    return FALLBACK_BAUD;
}

int data_bits(const termios &settings)
{
    switch (settings.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

// Carries whole seconds out of the nanoseconds: 900000000 ns plus 0.2 s gives one second more and
// 100000000 ns. Expects seconds not to be negative.
timespec add_seconds(timespec at, double seconds)
{
    long long nanoseconds = at.tv_nsec + static_cast<long long>(seconds * 1e9);
    at.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    at.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return at;
}

// Sleeps until an absolute time, in short steps so that a stop request is
// seen quickly.
bool sleep_until(timespec until, const volatile bool *stop)
{
    while (!*stop) {
        // The error comes back as the result, not in errno. After a signal the loop rereads *stop,
        // and the absolute deadline keeps a retry from lengthening the wait.
        int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (result == 0)
            return !*stop;
        if (result != EINTR)
            return false;
    }
    return false;
}

void describe(std::string *faults, bool wrong, const char *what)
{
    if (!wrong)
        return;
    if (!faults->empty())
        *faults += ", ";
    *faults += what;
}

}  // namespace

bool open_meter_line(meter_line *line, std::string *why)
{
    pty_pair pair;
    if (!open_pty_pair(&pair, true, why))
        return false;
    // Reached only on success, so a failed open leaves *line as it was.
    line->master_fd = pair.master_fd;
    line->slave_fd = pair.slave_fd;
    line->slave_path = pair.slave_path;
    return true;
}

bool line_settings(const meter_line &line, termios *settings)
{
    return line.slave_fd >= 0 && tcgetattr(line.slave_fd, settings) == 0;
}

std::string settings_faults(const termios &settings)
{
    // The flags that cfmakeraw clears, by the field they live in.
    constexpr tcflag_t RAW_INPUT_OFF = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
    constexpr tcflag_t RAW_LOCAL_OFF = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    std::string faults;
    describe(&faults, (settings.c_iflag & RAW_INPUT_OFF) != 0, "input processing on");
    describe(&faults, (settings.c_oflag & OPOST) != 0, "output processing on");
    describe(&faults, (settings.c_lflag & RAW_LOCAL_OFF) != 0, "echo, line editing or signals on");
    describe(&faults, (settings.c_cflag & CSIZE) != CS8, "not 8 data bits");
    describe(&faults, (settings.c_cflag & PARENB) != 0, "parity on");
    describe(&faults, cfgetospeed(&settings) != B9600, "output speed not 9600");
    describe(&faults, cfgetispeed(&settings) != B9600, "input speed not 9600");
    return faults;
}

double character_seconds(const termios &settings)
{
    // With 8 data bits, no parity and one stop bit this is 1 + 8 + 0 + 1 = 10 bits, about 1.04 ms
    // at 9600 baud.
    int bits = 1 + data_bits(settings) + ((settings.c_cflag & PARENB) ? 1 : 0) +
               ((settings.c_cflag & CSTOPB) ? 2 : 1);
    return bits / baud_of(cfgetospeed(&settings));
}

void drop_stale_input(const meter_line &line)
{
    // The slave's input queue holds what the master wrote and no host has read yet.
    tcflush(line.slave_fd, TCIFLUSH);
}

bool send_paced(const meter_line &line, const std::string &bytes, double seconds_per_character,
                const volatile bool *stop)
{
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (char byte : bytes) {
        if (write(line.master_fd, &byte, 1) != 1)
            return false;
        // Counted from the previous deadline, not from now, so late wake-ups don't add up over a
        // long reply.
        next = add_seconds(next, seconds_per_character);
        if (!sleep_until(next, stop))
            return false;
    }
    return true;
}

bool sleep_unless_stopped(double seconds, const volatile bool *stop)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    return sleep_until(add_seconds(until, seconds), stop);
}

bool sleep_unless_sent_to(const meter_line &line, double seconds, const volatile bool *stop)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until = add_seconds(until, seconds);
    while (!*stop) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // From 11.9 s to 12.1 s this is 1000 - 800 = 200 ms. Fractions of a millisecond are cut
        // off, and sleep_until waits out that remainder.
        long long left_ms = (until.tv_sec - now.tv_sec) * 1000LL + (until.tv_nsec - now.tv_nsec) / 1000000;
        if (left_ms <= 0)
            return sleep_until(until, stop);
        // Only polls, so the byte that ends the wait stays for the caller to read.
        pollfd wait_for{line.master_fd, POLLIN, 0};
        int ready = poll(&wait_for, 1, static_cast<int>(left_ms));
        if (ready > 0 && (wait_for.revents & POLLIN) != 0)
            return !*stop;
        // A hang-up or an error brings no input: the time runs out in full.
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return sleep_until(until, stop);
    }
    return false;
}

void hang_up(meter_line *line)
{
    close(line->master_fd);
    close(line->slave_fd);
    // The -1 marks the line as closed: line_settings then answers false.
    line->master_fd = -1;
    line->slave_fd = -1;
}
