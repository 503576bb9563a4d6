// Coverage-guided fuzzing of the reading path: arbitrary received bytes (0
// to 4096 of them) and arbitrary channels through port_read_reply's layout,
// the field cut and parse_decimal, with the library's own sources. The
// platform calls of the line are faked here, so no device is ever opened:
// "/dev/ttyS0" is answered with a descriptor that exists only in this file.
//
// Input: 4 bytes of channel number (little-endian), then the bytes the one
// read receives; an input shorter than 4 bytes is all reply, on channel 0.
#include "channels/channels.h"
#include "link/link.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int FAKE_FD = 1000;
constexpr size_t MAX_RECEIVED = 4096;

const uint8_t *received;
size_t received_length;
int opens, closes, reads;

void check(bool condition)
{
    if (!condition)
        abort();
}

template <typename F>
F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The layout of a reply, written out apart from the library's code.
void expected_reply(unsigned char out[16])
{
    memset(out, ' ', 16);
    size_t n = received_length;
    if (n == 0)
        return;
    for (size_t k = 0; k < 15; k++)
        if (k < n)
            out[k] = received[k];
        else if (k == n)
            out[k] = 'x';
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    if (strcmp(path, "/dev/ttyS0") == 0) {
        opens++;
        return FAKE_FD;
    }
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return next_symbol<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

// The terminal calls never reach a real descriptor.
int tcgetattr(int fd, termios *t)
{
    memset(t, 0, sizeof *t);
    if (fd == FAKE_FD)
        return 0;
    errno = ENOTTY;
    return -1;
}

int tcsetattr(int fd, int, const termios *)
{
    if (fd == FAKE_FD)
        return 0;
    errno = ENOTTY;
    return -1;
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    if (fd == FAKE_FD)
        return static_cast<ssize_t>(count);
    return next_symbol<ssize_t (*)(int, const void *, size_t)>("write")(fd, buffer, count);
}

// Nothing waiting reads as -1 with EAGAIN, as on the non-blocking line.
ssize_t read(int fd, void *buffer, size_t count)
{
    if (fd != FAKE_FD)
        return next_symbol<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
    reads++;
    if (received_length == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t n = received_length < count ? received_length : count;
    memcpy(buffer, received, n);
    return static_cast<ssize_t>(n);
}

int close(int fd)
{
    if (fd == FAKE_FD) {
        closes++;
        return 0;
    }
    return next_symbol<int (*)(int)>("close")(fd);
}

int usleep(useconds_t) { return 0; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int32_t channel = 0;
    if (size >= 4) {
        uint32_t bits = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                        static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        channel = static_cast<int32_t>(bits);
        data += 4;
        size -= 4;
    }
    if (size > MAX_RECEIVED)
        size = MAX_RECEIVED;
    received = data;
    received_length = size;
    opens = closes = reads = 0;

    // The capture, against its layout.
    check(port_open("/dev/ttyS0") == FAKE_FD);
    reply_text reply = port_read_reply();
    port_close(FAKE_FD);
    unsigned char expected[16];
    expected_reply(expected);
    check(memcmp(reply.chars, expected, 16) == 0);

    // The whole reading, and the scaled one: one transaction each, closed.
    opens = closes = reads = 0;
    double reading = channels::ead(channel);
    check(opens == 1 && closes == 1 && reads == 1);
    int32_t scaled = channels::ea(channel);
    const channels::channel_row *row = channels::channel_lookup(channel);
    check(row != nullptr ? opens == 2 : opens == 1);
    if (reading == NO_VALUE_READING)
        check(scaled == (row != nullptr ? NO_VALUE * row->scale : NO_VALUE));

    // The conversion on its own, over every length a host could feed it.
    double value;
    if (channels::parse_decimal(data, static_cast<int32_t>(size), &value))
        check(value == value);  // a number converts to a number, never NaN
    return 0;
}

}
