#include "meter_lock.h"

#include "util/meter_facts.h"
#include "util/process_name.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char DEFAULT_LOCK_FOLDER[] = "/run/lock";
constexpr char FIRST_SERIAL_PORT[] = "/dev/ttyS0";
constexpr char DEVICE_FOLDER[] = "/dev/";
// The UUCP form: the process id right-aligned in ten characters, a newline.
constexpr int PID_WIDTH = 10;
// How often a waiting program looks again.
constexpr int POLL_MS = 20;

enum class attempt { taken, busy, failed, again };

long now_ms() { return static_cast<long>(monotonic_milliseconds()); }

void sleep_ms(int ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::string system_error(const std::string &what)
{
    return what + ": " + strerror(errno);
}

// The process id a lock file holds, or 0 when it holds none.
pid_t pid_in(int fd)
{
    char text[32] = "";
    ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    char *end = nullptr;
    long pid = strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > INT32_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool same_file(int fd, const std::string &path)
{
    struct stat open_file, named;
    return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// A lock file made whole under a temporary name, flocked, then linked to
// its name: it appears complete or not at all, and never replaces another.
attempt create(const std::string &path, int *fd, std::string *why)
{
    std::string temporary = path + ".XXXXXX";
    int made = mkostemp(&temporary[0], O_CLOEXEC);
    if (made < 0) {
        *why = system_error("cannot make a lock file in " + meter_lock_folder());
        return attempt::failed;
    }
    char text[PID_WIDTH + 2];
    snprintf(text, sizeof text, "%*d\n", PID_WIDTH, static_cast<int>(getpid()));
    bool written = fchmod(made, 0644) == 0 && write(made, text, PID_WIDTH + 1) == PID_WIDTH + 1 &&
                   flock(made, LOCK_EX | LOCK_NB) == 0;
    if (!written) {
        *why = system_error("cannot write the lock file " + temporary);
        close(made);
        unlink(temporary.c_str());
        return attempt::failed;
    }
    int linked = link(temporary.c_str(), path.c_str());
    int link_error = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
        *fd = made;
        return attempt::taken;
    }
    close(made);
    if (link_error == EEXIST)
        return attempt::busy;
    errno = link_error;
    *why = system_error("cannot make the lock file " + path);
    return attempt::failed;
}

// Looks at a lock file that is there: busy (*holder set) while its process
// lives or keeps its flock; a stale one is removed, and the caller tries
// again at once.
attempt inspect(const std::string &path, pid_t *holder)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return attempt::again;  // released meanwhile
    *holder = pid_in(fd);
    attempt result = attempt::busy;
    // Whoever holds the flock holds the lock; without it, a live process in
    // the file does (a program that takes no flock).
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !(*holder > 0 && alive(*holder))) {
        if (same_file(fd, path))
            unlink(path.c_str());
        result = attempt::again;
    }
    close(fd);
    return result;
}

attempt try_once(const std::string &path, int *fd, pid_t *holder, std::string *why)
{
    attempt made = create(path, fd, why);
    if (made != attempt::busy)
        return made;
    return inspect(path, holder);
}

std::string held_too_long(const std::string &device, pid_t holder, int timeout_ms)
{
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%g", timeout_ms / 1000.0);
    std::string who = holder > 0 ? program_of(holder) + " (process " + std::to_string(holder) + ")"
                                 : "another program";
    return "the meter on " + device + " is held by " + who + " past the " + seconds +
           " s a reading waits for its turn; try again once it is done";
}

}  // namespace

std::string meter_lock_folder()
{
    const char *folder = getenv("VANTREL_LOCK_DIR");
    return folder != nullptr && folder[0] != '\0' ? folder : DEFAULT_LOCK_FOLDER;
}

std::string meter_lock_path(const std::string &device)
{
    std::string name = device;
    if (name.compare(0, strlen(DEVICE_FOLDER), DEVICE_FOLDER) == 0)
        name = name.substr(strlen(DEVICE_FOLDER));
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    for (char &c : name)
        if (c == '/')
            c = '_';
    return meter_lock_folder() + "/LCK.." + name;
}

std::string line_device()
{
    const char *device = getenv(LINE_DEVICE_VARIABLE);
    struct stat port, named;
    if (device != nullptr && device[0] != '\0' && stat(FIRST_SERIAL_PORT, &port) == 0 &&
        stat(device, &named) == 0 && S_ISCHR(port.st_mode) && S_ISCHR(named.st_mode) &&
        port.st_rdev == named.st_rdev)
        return device;
    return FIRST_SERIAL_PORT;
}

std::string program_of(pid_t pid)
{
    std::string name = process_name(pid);
    return name.empty() ? "process " + std::to_string(pid) : name;
}

bool meter_lock::take(const std::string &device, int timeout_ms, std::string *why, pid_t *holder,
                      void (*on_wait)(const std::string &device, pid_t holder))
{
    release();
    std::string path = meter_lock_path(device);
    long deadline = now_ms() + timeout_ms;
    bool waited = false;
    pid_t seen = 0;
    for (;;) {
        pid_t holding = 0;
        attempt result = try_once(path, &fd_, &holding, why);
        if (result == attempt::taken) {
            path_ = path;
            return true;
        }
        if (result == attempt::failed)
            break;
        if (result == attempt::again)
            continue;
        seen = holding;
        if (!waited && on_wait != nullptr)
            on_wait(device, holding);
        waited = true;
        if (now_ms() >= deadline) {
            *why = held_too_long(device, holding, timeout_ms);
            break;
        }
        sleep_ms(POLL_MS);
    }
    if (holder != nullptr)
        *holder = seen;
    return false;
}

void meter_lock::release()
{
    if (fd_ < 0)
        return;
    // Ours only while the name still leads to our file.
    if (same_file(fd_, path_))
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}
