#include "fakeline.h"

#include "doors/pty_pair.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char SERIAL_PATH[] = "/dev/ttyS0";
constexpr size_t LOG_SIZE = 4096;
constexpr size_t SCRIPT_SIZE = 64;
constexpr size_t SCRIPT_BYTES = 8192;
constexpr int MAX_OPEN = 64;

struct scripted_read {
    long result;  // bytes, 0, or -1
    int error;
    size_t offset, length;
};

fakeline_call call_log[LOG_SIZE];
size_t call_log_count;

scripted_read script[SCRIPT_SIZE];
unsigned char script_bytes[SCRIPT_BYTES];
size_t script_count, script_next, script_bytes_used;

int open_error, tcgetattr_fails, write_error, sleep_for_real;
int fake_fds[MAX_OPEN];
int fake_fd_count;
termios last_settings;

// The meter mode (FAKELINE_METER="PH,MV,CELSIUS", for hosts that cannot
// script the line, such as the Python tests): each command written is
// answered as the meter answers it, with the channel's value from the
// variable, and usleep sleeps a thousandth of what is asked for real, so
// that readings of several threads would overlap if nothing kept them
// apart.
struct meter_reply {
    const char *command;  // without its carriage return
    const char *format;   // the reply, the value right-aligned in its field
};
constexpr meter_reply METER_REPLIES[] = {
    {"?RD pH", "pH= %5s pH\r\n"},
    {"?RD mV", "mV= %4s mV\r\n"},
    {"?RD t", "t = %2s C\r\n"},
};
constexpr int METER_CHANNELS = 3;
constexpr long METER_SLEEP_DIVISOR = 1000;
bool meter_mode;
char meter_values[METER_CHANNELS][16];
char meter_command[64];
size_t meter_command_length;
char meter_pending[64];
size_t meter_pending_length;

__attribute__((constructor)) void read_meter_mode()
{
    const char *values = getenv("FAKELINE_METER");
    if (values == nullptr || values[0] == '\0')
        return;
    int channel = 0;
    for (const char *start = values; channel < METER_CHANNELS; channel++) {
        size_t length = strcspn(start, ",");
        snprintf(meter_values[channel], sizeof meter_values[channel], "%.*s", static_cast<int>(length), start);
        start += length;
        if (*start == ',')
            start++;
    }
    meter_mode = true;
}

// A byte written to the line in the meter mode: a carriage return ends a
// command, which the meter answers when it knows it.
void meter_hears(unsigned char byte)
{
    if (byte != '\r') {
        if (meter_command_length < sizeof meter_command - 1)
            meter_command[meter_command_length++] = static_cast<char>(byte);
        return;
    }
    meter_command[meter_command_length] = '\0';
    meter_command_length = 0;
    for (int channel = 0; channel < METER_CHANNELS; channel++)
        if (strcmp(meter_command, METER_REPLIES[channel].command) == 0) {
            int length = snprintf(meter_pending, sizeof meter_pending, METER_REPLIES[channel].format,
                                  meter_values[channel]);
            meter_pending_length = length > 0 ? static_cast<size_t>(length) : 0;
        }
}

template <typename F>
F real(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        fprintf(stderr, "fakeline: no %s in the C library\n", name);
        abort();
    }
    return reinterpret_cast<F>(symbol);
}

void log_call(fakeline_kind kind, int fd, long argument, long count, long result,
              const char *path = nullptr)
{
    if (call_log_count >= LOG_SIZE)
        call_log_count = 0;  // a soak wraps the log; tests look at short runs
    fakeline_call &c = call_log[call_log_count++];
    c = fakeline_call{kind, fd, argument, count, result, {}};
    if (path != nullptr)
        snprintf(c.path, sizeof c.path, "%s", path);
}

bool is_fake(int fd)
{
    for (int k = 0; k < fake_fd_count; k++)
        if (fake_fds[k] == fd)
            return true;
    return false;
}

void forget_fake(int fd)
{
    for (int k = 0; k < fake_fd_count; k++)
        if (fake_fds[k] == fd) {
            fake_fds[k] = fake_fds[--fake_fd_count];
            return;
        }
}

bool is_serial_path(const char *path)
{
    return path != nullptr && strcmp(path, SERIAL_PATH) == 0;
}

int open_fake(const char *path, int flags)
{
    int fd = -1;
    if (open_error != 0) {
        errno = open_error;
    } else if (fake_fd_count < MAX_OPEN) {
        // A real descriptor stands in, so that descriptor numbers, leaks and
        // close behave as on a real line.
        fd = real<int (*)(const char *, int, ...)>("open")("/dev/null", O_RDWR);
        if (fd >= 0)
            fake_fds[fake_fd_count++] = fd;
    } else {
        errno = EMFILE;
    }
    log_call(FAKE_OPEN, fd, flags, 0, fd, path);
    return fd;
}

// A terminal as a fresh port has it: cooked, 9600 baud, CLOCAL|CREAD.
void default_settings(termios *t)
{
    memset(t, 0, sizeof *t);
    t->c_iflag = ICRNL | IXON;
    t->c_oflag = OPOST | ONLCR;
    t->c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    t->c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    real<int (*)(termios *, speed_t)>("cfsetospeed")(t, B9600);
    real<int (*)(termios *, speed_t)>("cfsetispeed")(t, B9600);
}

// The mode argument is there only for flags that may create a file.
mode_t mode_argument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
}

// FAKELINE_RELAY=PATH: the serial path opens PATH instead, for real, and
// the line is then the C library's: the simulated meter's pseudo-terminal
// where no private mount namespace can be had. PATH must be a
// pseudo-terminal slave, checked by device number on the open descriptor as
// the doors check what stands over /dev/ttyS0.
const char *relay_path()
{
    const char *relay = getenv("FAKELINE_RELAY");
    return relay != nullptr && *relay != '\0' ? relay : nullptr;
}

bool is_pty_slave(const struct stat &s) { return S_ISCHR(s.st_mode) && is_pty_slave_device(s.st_rdev); }

// Checked before the open, so that nothing else (the real port above all)
// is ever opened, and again on the open descriptor, so that a path swapped
// in between is refused too.
int open_relay(const char *path, const char *relay, int flags)
{
    struct stat named, opened;
    int fd = -1;
    if (stat(relay, &named) == 0 && is_pty_slave(named)) {
        fd = real<int (*)(const char *, int, ...)>("open")(relay, flags);
        if (fd >= 0 && (fstat(fd, &opened) != 0 || !is_pty_slave(opened) || opened.st_rdev != named.st_rdev)) {
            real<int (*)(int)>("close")(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fprintf(stderr, "fakeline: FAKELINE_RELAY %s is no pseudo-terminal slave; refused\n", relay);
        errno = ENODEV;
    }
    log_call(FAKE_OPEN, fd, flags, 0, fd, path);
    return fd;
}

// The serial path gets the fake line (or the relay); any other goes to the
// C library's call of the given name.
int open_or_fake(const char *real_name, const char *path, int flags, mode_t mode)
{
    if (is_serial_path(path) && relay_path() != nullptr)
        return open_relay(path, relay_path(), flags);
    if (is_serial_path(path))
        return open_fake(path, flags);
    return real<int (*)(const char *, int, ...)>(real_name)(path, flags, mode);
}

}  // namespace

extern "C" {

// ---- the interposed C library calls ----

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return open_or_fake("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return open_or_fake("open64", path, flags, mode);
}

// No test path reaches the serial port any other way; if one ever tries,
// stop before it does.
int openat(int dirfd, const char *path, int flags, ...)
{
    if (is_serial_path(path)) {
        fprintf(stderr, "fakeline: openat of %s refused\n", path);
        abort();
    }
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return real<int (*)(int, const char *, int, ...)>("openat")(dirfd, path, flags, mode);
}

int tcgetattr(int fd, termios *t)
{
    if (!is_fake(fd)) {
        int r = real<int (*)(int, termios *)>("tcgetattr")(fd, t);
        if (fd == -1)
            log_call(FAKE_TCGETATTR, fd, 0, 0, r);
        return r;
    }
    int r = 0;
    if (tcgetattr_fails) {
        errno = EIO;
        r = -1;
    } else {
        default_settings(t);
    }
    log_call(FAKE_TCGETATTR, fd, 0, 0, r);
    return r;
}

int tcsetattr(int fd, int action, const termios *t)
{
    if (!is_fake(fd)) {
        int r = real<int (*)(int, int, const termios *)>("tcsetattr")(fd, action, t);
        if (fd == -1)
            log_call(FAKE_TCSETATTR, fd, action, 0, r);
        return r;
    }
    last_settings = *t;
    log_call(FAKE_TCSETATTR, fd, action, 0, 0);
    return 0;
}

void cfmakeraw(termios *t)
{
    real<void (*)(termios *)>("cfmakeraw")(t);
    log_call(FAKE_CFMAKERAW, -1, 0, 0, 0);
}

int cfsetospeed(termios *t, speed_t speed)
{
    int r = real<int (*)(termios *, speed_t)>("cfsetospeed")(t, speed);
    log_call(FAKE_CFSETOSPEED, -1, static_cast<long>(speed), 0, r);
    return r;
}

int cfsetispeed(termios *t, speed_t speed)
{
    int r = real<int (*)(termios *, speed_t)>("cfsetispeed")(t, speed);
    log_call(FAKE_CFSETISPEED, -1, static_cast<long>(speed), 0, r);
    return r;
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    if (!is_fake(fd) && fd != -1)
        return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buffer, count);
    long byte = count > 0 ? *static_cast<const unsigned char *>(buffer) : -1;
    ssize_t r;
    if (fd == -1) {
        errno = EBADF;
        r = -1;
    } else if (write_error != 0) {
        errno = write_error;
        r = -1;
    } else {
        r = static_cast<ssize_t>(count);
        if (meter_mode)
            for (size_t k = 0; k < count; k++)
                meter_hears(static_cast<const unsigned char *>(buffer)[k]);
    }
    log_call(FAKE_WRITE, fd, byte, static_cast<long>(count), r);
    return r;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    if (!is_fake(fd) && fd != -1)
        return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
    ssize_t r;
    if (fd == -1) {
        errno = EBADF;
        r = -1;
    } else if (meter_mode) {
        size_t n = meter_pending_length < count ? meter_pending_length : count;
        memcpy(buffer, meter_pending, n);
        meter_pending_length = 0;
        r = static_cast<ssize_t>(n);
        if (n == 0) {
            errno = EAGAIN;
            r = -1;
        }
    } else if (script_next == script_count) {
        errno = EAGAIN;
        r = -1;
    } else {
        const scripted_read &s = script[script_next++];
        if (s.result < 0) {
            errno = s.error;
            r = -1;
        } else {
            size_t n = s.length < count ? s.length : count;
            memcpy(buffer, script_bytes + s.offset, n);
            r = static_cast<ssize_t>(n);
        }
    }
    log_call(FAKE_READ, fd, 0, static_cast<long>(count), r);
    return r;
}

int close(int fd)
{
    bool fake = is_fake(fd);
    if (fake)
        forget_fake(fd);
    int r = real<int (*)(int)>("close")(fd);
    if (fake || fd == -1)
        log_call(FAKE_CLOSE, fd, 0, 0, r);
    return r;
}

int usleep(useconds_t microseconds)
{
    int r = 0;
    if (sleep_for_real || relay_path() != nullptr)
        r = real<int (*)(useconds_t)>("usleep")(microseconds);
    else if (meter_mode)
        r = real<int (*)(useconds_t)>("usleep")(static_cast<useconds_t>(microseconds / METER_SLEEP_DIVISOR));
    log_call(FAKE_USLEEP, -1, static_cast<long>(microseconds), 0, r);
    return r;
}

// ---- control of the fake line ----

void fakeline_reset(void)
{
    call_log_count = 0;
    script_count = script_next = script_bytes_used = 0;
    open_error = tcgetattr_fails = write_error = sleep_for_real = 0;
    memset(&last_settings, 0, sizeof last_settings);
}

int fakeline_active(void) { return 1; }
void fakeline_fail_open(int error) { open_error = error; }
void fakeline_fail_tcgetattr(int fail) { tcgetattr_fails = fail; }
void fakeline_fail_writes(int error) { write_error = error; }
void fakeline_real_sleep(int on) { sleep_for_real = on; }

static void add_script(long result, int error, const void *bytes, size_t length)
{
    if (script_count == SCRIPT_SIZE || script_bytes_used + length > SCRIPT_BYTES) {
        fprintf(stderr, "fakeline: script full\n");
        abort();
    }
    if (length > 0)
        memcpy(script_bytes + script_bytes_used, bytes, length);
    script[script_count++] = scripted_read{result, error, script_bytes_used, length};
    script_bytes_used += length;
}

void fakeline_script_bytes(const void *bytes, size_t length)
{
    add_script(static_cast<long>(length), 0, bytes, length);
}
void fakeline_script_error(int error) { add_script(-1, error, nullptr, 0); }
void fakeline_script_eof(void) { add_script(0, 0, nullptr, 0); }

size_t fakeline_call_count(void) { return call_log_count; }
const fakeline_call *fakeline_call_at(size_t index)
{
    return index < call_log_count ? &call_log[index] : nullptr;
}
const termios *fakeline_last_settings(void) { return &last_settings; }
int fakeline_open_count(void) { return fake_fd_count; }

}
