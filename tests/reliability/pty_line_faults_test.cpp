// Faults of the real line: this program moves into a private mount
// namespace with a pseudo-terminal over /dev/ttyS0 and plays the meter on
// its master side. For single tests it stands something else over
// /dev/ttyS0 (/dev/null, a regular file, an empty /dev, a second pty that
// hangs up), checked by device and inode before the library reads, and
// puts the first pty back afterwards.
//
// The library's usleep, read and write calls are counted here: this
// program exports its own, which pass every call on to the C library.
#include "open_descriptors.h"
#include "support/calls.h"
#include "doors/door.h"
#include "support/pty_door_main.h"
#include "doors/pty_pair.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char SERIAL_PATH[] = "/dev/ttyS0";
constexpr long WAIT_US = 100 * 1000;
constexpr size_t REPLY_READ_COUNT = 4096;
const char REPLY[] = "pH  7.012 \r\n";
const char PH_COMMAND[] = "?RD pH\r";

// ---- what the library asked of the C library ----

struct platform_call {
    long argument;  // usleep: microseconds; read, write: the descriptor
    long result;
    int error;
};
std::vector<platform_call> waits, reads, writes;

template <typename F>
F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void forget_calls()
{
    waits.clear();
    reads.clear();
    writes.clear();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int usleep(useconds_t microseconds)
{
    static auto real = next_symbol<int (*)(useconds_t)>("usleep");
    int r = real(microseconds);
    int error = errno;
    waits.push_back({static_cast<long>(microseconds), r, error});
    errno = error;
    return r;
}

// The library's reads ask for 4096 bytes and its writes for one.
__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t count)
{
    static auto real = next_symbol<ssize_t (*)(int, void *, size_t)>("read");
    ssize_t r = real(fd, buffer, count);
    int error = errno;
    if (count == REPLY_READ_COUNT)
        reads.push_back({fd, static_cast<long>(r), error});
    errno = error;
    return r;
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buffer, size_t count)
{
    static auto real = next_symbol<ssize_t (*)(int, const void *, size_t)>("write");
    ssize_t r = real(fd, buffer, count);
    int error = errno;
    if (count == 1)
        writes.push_back({fd, static_cast<long>(r), error});
    errno = error;
    return r;
}

}

namespace {

// ---- what stands over /dev/ttyS0 ----

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_pty_slave(const char *path, dev_t device)
{
    struct stat s;
    return stat(path, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == device &&
           major(s.st_rdev) >= 136 && major(s.st_rdev) <= 143;
}

dev_t door_device()
{
    struct stat s;
    if (stat(test_door.slave_path.c_str(), &s) != 0)
        abort();
    return s.st_rdev;
}

// Stands `source` over /dev/ttyS0 and checks that it is really there.
::testing::AssertionResult stand_over_serial(const char *source)
{
    if (mount(source, SERIAL_PATH, nullptr, MS_BIND, nullptr) != 0)
        return ::testing::AssertionFailure() << "bind mount of " << source << ": "
                                             << strerror(errno);
    struct stat serial, wanted;
    if (stat(SERIAL_PATH, &serial) != 0 || stat(source, &wanted) != 0 ||
        !same_file(serial, wanted)) {
        umount2(SERIAL_PATH, 0);
        return ::testing::AssertionFailure() << source << " is not over /dev/ttyS0";
    }
    return ::testing::AssertionSuccess();
}

// Back to the door's pty; anything else would leave the process unsafe.
void restore_serial(const char *mount_point)
{
    if (umount2(mount_point, 0) != 0 || !is_pty_slave(SERIAL_PATH, door_device())) {
        fprintf(stderr, "cannot put the pseudo-terminal back over /dev/ttyS0; stopping\n");
        abort();
    }
}

// ---- the meter on a master side ----

// Waits for a command (up to its carriage return) and then answers it or
// hangs up (closes the master).
enum class meter_act { ANSWER, HANG_UP };

class meter {
public:
    // The host's signals are for the reading thread: the meter's thread
    // starts with all of them blocked.
    meter(int master, meter_act act, std::string reply = REPLY)
        : master_(master), act_(act), reply_(std::move(reply))
    {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        thread_ = std::thread([this] { play(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~meter() { thread_.join(); }
    const std::string &command() const { return command_; }

private:
    void play()
    {
        char byte;
        while (command_.find('\r') == std::string::npos) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1 || ::read(master_, &byte, 1) != 1)
                break;
            command_ += byte;
        }
        if (act_ == meter_act::HANG_UP)
            close(master_);
        else
            ::write(master_, reply_.data(), reply_.size());
    }
    int master_;
    meter_act act_;
    std::string reply_;
    std::string command_;
    std::thread thread_;
};

std::string drain(int master)
{
    std::string bytes;
    char buffer[1024];  // not the library's 4096, which is counted
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            break;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

double read_channel_zero() { return host_call_real(call_builder("ead").arg(0).run()); }

class RealLine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(is_pty_slave(SERIAL_PATH, door_device()));
        drain(test_door.master_fd);
        before_ = open_descriptors();
        forget_calls();
    }
    // Every reading: its three waits, one read, and no descriptor left.
    void expect_whole_transaction()
    {
        ASSERT_EQ(waits.size(), 3u);
        for (const platform_call &w : waits)
            EXPECT_EQ(w.argument, WAIT_US);
        EXPECT_EQ(reads.size(), 1u);
        EXPECT_EQ(open_descriptors(), before_);
    }
    std::set<int> before_;
};

TEST_F(RealLine, ReadsThroughThePseudoTerminal)
{
    meter m(test_door.master_fd, meter_act::ANSWER);
    EXPECT_EQ(read_channel_zero(), 7.012);
    expect_whole_transaction();
    EXPECT_EQ(m.command(), PH_COMMAND);
}

TEST_F(RealLine, NoDevice)
{
    // An empty /dev in this namespace only.
    ASSERT_EQ(mount("none", "/dev", "tmpfs", 0, "size=16k,mode=755"), 0) << strerror(errno);
    struct stat s;
    bool absent = stat(SERIAL_PATH, &s) != 0 && errno == ENOENT;
    double value = absent ? read_channel_zero() : 0.0;
    restore_serial("/dev");
    ASSERT_TRUE(absent);
    EXPECT_EQ(value, -777.0);
    expect_whole_transaction();
    EXPECT_EQ(reads[0].result, -1);
    EXPECT_EQ(reads[0].error, EBADF);
}

// Drops the capabilities that let root open any file, for this thread.
bool drop_file_override(__user_cap_data_struct saved[2])
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header, saved) != 0)
        return false;
    __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return syscall(SYS_capset, &header, reduced) == 0;
}

void restore_capabilities(__user_cap_data_struct saved[2])
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    syscall(SYS_capset, &header, saved);
}

std::string temporary_file(const std::string &content, mode_t mode)
{
    char path[] = "/tmp/vantrel-line-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        abort();
    fchmod(fd, mode);
    close(fd);
    return path;
}

TEST_F(RealLine, NoPermission)
{
    std::string file = temporary_file(REPLY, 0);
    __user_cap_data_struct saved[2];
    ASSERT_TRUE(stand_over_serial(file.c_str()));
    bool dropped = drop_file_override(saved);
    // The condition holds: this thread may not open the file.
    int probe = dropped ? open(file.c_str(), O_RDWR) : -1;
    int probe_error = errno;
    double value = dropped && probe < 0 ? read_channel_zero() : 0.0;
    if (dropped)
        restore_capabilities(saved);
    if (probe >= 0)
        close(probe);
    restore_serial(SERIAL_PATH);
    unlink(file.c_str());
    ASSERT_TRUE(dropped);
    ASSERT_EQ(probe, -1);
    ASSERT_EQ(probe_error, EACCES);
    EXPECT_EQ(value, -777.0);
    expect_whole_transaction();
}

struct not_a_terminal_case {
    const char *what;
    bool regular_file;
    std::string content;  // of the regular file
    double answer;
};

TEST_F(RealLine, NotATerminal)
{
    // The command overwrites the file's first 7 bytes; the read then
    // finds what follows them.
    const not_a_terminal_case cases[] = {
        {"/dev/null", false, "", -777.0},
        {"empty regular file", true, "", -777.0},
        {"regular file holding a reply", true, std::string("0123456") + REPLY, 7.012},
        {"regular file holding garbage", true, "0123456pH  7,012", -777.0},
    };
    for (const not_a_terminal_case &c : cases) {
        SCOPED_TRACE(c.what);
        forget_calls();
        std::string path = c.regular_file ? temporary_file(c.content, 0600) : "/dev/null";
        ASSERT_TRUE(stand_over_serial(path.c_str()));
        double value = read_channel_zero();
        restore_serial(SERIAL_PATH);
        EXPECT_EQ(value, c.answer);
        expect_whole_transaction();
        if (c.regular_file) {
            FILE *f = fopen(path.c_str(), "rb");
            char head[8] = {};
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(fread(head, 1, 7, f), 7u);
            fclose(f);
            EXPECT_STREQ(head, PH_COMMAND);
            unlink(path.c_str());
        }
    }
}

// A second pseudo-terminal, whose meter closes its side once the command
// has come: the library's read then fails with EIO.
TEST_F(RealLine, MeterHangsUp)
{
    pty_pair pair;
    std::string why;
    ASSERT_TRUE(open_pty_pair(&pair, false, &why)) << why;
    int master = pair.master_fd;
    const std::string &slave = pair.slave_path;
    struct stat s;
    ASSERT_EQ(stat(slave.c_str(), &s), 0);
    ASSERT_TRUE(stand_over_serial(slave.c_str()));
    ASSERT_TRUE(is_pty_slave(SERIAL_PATH, s.st_rdev));
    // The line is opened without O_NOCTTY: should it become this process's
    // controlling terminal, the hang-up must not end the test program.
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous);
    double value;
    std::string command;
    {
        meter m(master, meter_act::HANG_UP);
        value = read_channel_zero();
        command = m.command();
    }
    sigaction(SIGHUP, &previous, nullptr);
    restore_serial(SERIAL_PATH);
    EXPECT_EQ(command, PH_COMMAND);
    EXPECT_EQ(value, -777.0);
    expect_whole_transaction();
    // A hung-up pty reads as the end of file (older kernels: EIO).
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].result == 0 || (reads[0].result == -1 && reads[0].error == EIO))
        << reads[0].result << " " << reads[0].error;
}

// Writes until the queue takes nothing more, also after the kernel has
// had time to move what it holds on towards the master side.
void fill_until_full(int fd)
{
    const std::string block(1000, 'a');
    const timespec settle = {0, 20 * 1000 * 1000};
    for (bool took_some = true; took_some; nanosleep(&settle, nullptr)) {
        took_some = false;
        while (::write(fd, block.data(), block.size()) > 0)
            took_some = true;
        while (::write(fd, block.data(), 1) > 0)
            took_some = true;
    }
}

TEST_F(RealLine, WritesFailWithEagain)
{
    // Fill the line's output queue towards the meter, which reads nothing.
    int filler = open(test_door.slave_path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(filler, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(filler, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(filler, TCSANOW, &raw), 0);
    fill_until_full(filler);
    forget_calls();
    double value = read_channel_zero();
    std::vector<platform_call> library_writes = writes;
    std::string queued = drain(test_door.master_fd);
    close(filler);
    EXPECT_EQ(value, -777.0);
    expect_whole_transaction();
    ASSERT_EQ(library_writes.size(), 7u);
    for (const platform_call &w : library_writes) {
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.error, EAGAIN);
    }
    // No byte of the command got through.
    EXPECT_EQ(queued.find_first_not_of('a'), std::string::npos);
}

volatile sig_atomic_t alarms;
void count_alarm(int) { alarms = alarms + 1; }

TEST_F(RealLine, PeriodicAlarmCutsTheWaitsShort)
{
    struct sigaction action = {}, previous;
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval every_20_ms = {{0, 20000}, {0, 20000}}, off = {{0, 0}, {0, 0}};
    alarms = 0;
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_20_ms, nullptr), 0);
    double value;
    std::string command;
    {
        meter m(test_door.master_fd, meter_act::ANSWER);
        value = read_channel_zero();
        setitimer(ITIMER_REAL, &off, nullptr);
        command = m.command();
    }
    sigaction(SIGALRM, &previous, nullptr);
    // The shortened waits may read before the meter has answered.
    EXPECT_TRUE(value == 7.012 || value == -777.0) << value;
    EXPECT_EQ(command, PH_COMMAND);
    expect_whole_transaction();
    for (const platform_call &w : waits) {
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.error, EINTR);
    }
    EXPECT_GE(alarms, 3);
}

}  // namespace
