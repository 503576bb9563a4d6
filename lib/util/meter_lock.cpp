#include "meter_lock.h"

#include "util/meter_facts.h"
#include "util/process_name.h"

#include <dirent.h>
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

#include <algorithm>

namespace {

constexpr char DEFAULT_LOCK_FOLDER[] = "/run/lock";
constexpr char FIRST_SERIAL_PORT[] = "/dev/ttyS0";
constexpr char DEVICE_FOLDER[] = "/dev/";
constexpr char TICKET_INFIX[] = ".turn.";
// The UUCP form: the process id right-aligned in ten characters, a newline.
constexpr int PID_WIDTH = 10;
// A ticket's clock: nanoseconds in twenty digits, so that names sort by age.
constexpr int TICKET_CLOCK_WIDTH = 20;
// How long a waiting program sleeps before it looks again.
constexpr int POLL_MS = 10;
// Looks again at once after a stale lock was removed or a lock went
// meanwhile, at most this often in a row; then it sleeps like any wait.
constexpr int QUICK_RETRIES = 3;
// A process that started this long after its lock file was written
// cannot have written it: its id was given again (the boot time that
// places a process's start is known to the second).
constexpr long START_MARGIN_S = 2;

long now_ms() { return static_cast<long>(monotonic_milliseconds()); }

void sleep_ms(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::string error_text(int error) { return strerror(error); }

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

// When a process started, in seconds of the wall clock; 0 when unknown.
long started_at(pid_t pid)
{
    long boot = 0;
    if (FILE *stat_file = fopen("/proc/stat", "re")) {
        char line[256];
        while (fgets(line, sizeof line, stat_file) != nullptr)
            if (sscanf(line, "btime %ld", &boot) == 1)
                break;
        fclose(stat_file);
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *process = fopen(path, "re");
    if (boot <= 0 || process == nullptr) {
        if (process != nullptr)
            fclose(process);
        return 0;
    }
    char text[1024] = "";
    size_t length = fread(text, 1, sizeof text - 1, process);
    fclose(process);
    text[length] = '\0';
    // After the name in parentheses (which may hold anything), the state
    // is the third field and the start time, in clock ticks, the 22nd.
    const char *after_name = strrchr(text, ')');
    if (after_name == nullptr)
        return 0;
    unsigned long long ticks = 0;
    const char *field = after_name + 1;
    for (int number = 3; number < 22 && field != nullptr; number++)
        field = strchr(field + 1, ' ');
    if (field == nullptr || sscanf(field, " %llu", &ticks) != 1)
        return 0;
    long per_second = sysconf(_SC_CLK_TCK);
    return per_second > 0 ? boot + static_cast<long>(ticks / static_cast<unsigned long long>(per_second)) : 0;
}

// A live process named in a lock file that nobody flocks holds it (a
// serial tool that takes no flock) unless it started after the file was
// written.
bool holds_unflocked(pid_t pid, int fd)
{
    if (pid <= 0 || !alive(pid))
        return false;
    struct stat file;
    long start = started_at(pid);
    if (start == 0 || fstat(fd, &file) != 0)
        return true;
    return start <= file.st_mtim.tv_sec + START_MARGIN_S;
}

bool same_file(int fd, const std::string &path)
{
    struct stat open_file, named;
    return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Removes a file this program made, while the name still leads to it, and
// closes it; nothing when *fd is -1.
void give_back(int *fd, const std::string &path)
{
    if (*fd < 0)
        return;
    if (same_file(*fd, path))
        unlink(path.c_str());
    close(*fd);
    *fd = -1;
}

enum class made { made, exists, failed };

// A file holding our process id, made whole under a temporary name,
// flocked, then linked to its name: it appears complete and flocked or not
// at all, and never replaces another. On failure *error is the errno.
made make_whole(const std::string &path, int *fd, int *error)
{
    std::string temporary = path + ".XXXXXX";
    int file = mkostemp(&temporary[0], O_CLOEXEC);
    if (file < 0) {
        *error = errno;
        return made::failed;
    }
    char text[PID_WIDTH + 2];
    snprintf(text, sizeof text, "%*d\n", PID_WIDTH, static_cast<int>(getpid()));
    bool written = fchmod(file, 0644) == 0 && write(file, text, PID_WIDTH + 1) == PID_WIDTH + 1 &&
                   flock(file, LOCK_EX | LOCK_NB) == 0;
    int linked = written ? link(temporary.c_str(), path.c_str()) : -1;
    *error = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
        *fd = file;
        return made::made;
    }
    close(file);
    return written && *error == EEXIST ? made::exists : made::failed;
}

// Opens a lock file or ticket to look at it, without following a link or
// waiting on a FIFO; -1 with errno set when it cannot be.
int open_to_look(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat file;
    if (fd >= 0 && (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// What is there under the lock's name.
enum class found { nothing, held, stale_removed, stale_kept };

found look_at_lock(const std::string &path, pid_t *holder)
{
    *holder = 0;
    int fd = open_to_look(path);
    if (fd < 0)
        return errno == ENOENT ? found::nothing : found::held;  // unreadable or odd: not ours to judge
    *holder = pid_in(fd);
    found result = found::held;
    // Whoever keeps the flock holds the lock; without it, a live process
    // that could have written the file does (a program that takes none).
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !holds_unflocked(*holder, fd)) {
        if (!same_file(fd, path))
            result = found::nothing;  // replaced meanwhile
        else if (unlink(path.c_str()) == 0)
            result = found::stale_removed;
        else
            result = errno == ENOENT ? found::nothing : found::stale_kept;
    }
    close(fd);
    return result;
}

// The process id in a lock file, without judging it.
pid_t peek_holder(const std::string &path)
{
    int fd = open_to_look(path);
    if (fd < 0)
        return 0;
    pid_t pid = pid_in(fd);
    close(fd);
    return pid;
}

// A ticket's process, from its name LCK..NAME.turn.T.PID; 0 when the name
// is not a ticket's (a temporary file, say).
pid_t ticket_pid(const std::string &name, const std::string &prefix)
{
    if (name.size() <= prefix.size() + TICKET_CLOCK_WIDTH + 1 || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    for (size_t i = prefix.size(); i < prefix.size() + TICKET_CLOCK_WIDTH; i++)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    size_t dot = prefix.size() + TICKET_CLOCK_WIDTH;
    if (name[dot] != '.')
        return 0;
    long pid = 0;
    for (size_t i = dot + 1; i < name.size(); i++) {
        if (name[i] < '0' || name[i] > '9' || pid > INT32_MAX / 10)
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// A ticket lives while its maker keeps its flock; a dead one is removed
// where that is allowed, and passed over where it is not. One that cannot
// be looked at is passed over too: tickets only order the waiters, the
// lock itself keeps them apart.
bool ticket_alive(const std::string &path)
{
    int fd = open_to_look(path);
    if (fd < 0)
        return false;
    bool live = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        live = errno == EWOULDBLOCK;
    else if (same_file(fd, path))
        unlink(path.c_str());
    close(fd);
    return live;
}

// This program's place in the queue for one lock.
class ticket {
public:
    ticket(const ticket &) = delete;
    ticket &operator=(const ticket &) = delete;
    explicit ticket(const std::string &lock_path) : prefix_(lock_path + TICKET_INFIX) {}
    ~ticket() { drop(); }

    bool make(int *error)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char clock[TICKET_CLOCK_WIDTH + 1];
        snprintf(clock, sizeof clock, "%0*lld", TICKET_CLOCK_WIDTH,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        path_ = prefix_ + clock + "." + std::to_string(getpid());
        return make_whole(path_, &fd_, error) == made::made;
    }

    // The process of the oldest live ticket older than ours, 0 when ours
    // is the oldest.
    pid_t ahead() const
    {
        size_t slash = prefix_.rfind('/');
        std::string folder = prefix_.substr(0, slash), name_prefix = prefix_.substr(slash + 1);
        std::string ours = path_.substr(slash + 1), oldest;
        pid_t oldest_pid = 0;
        DIR *listing = opendir(folder.c_str());
        if (listing == nullptr)
            return 0;
        while (dirent *entry = readdir(listing)) {
            std::string name = entry->d_name;
            pid_t pid = ticket_pid(name, name_prefix);
            if (pid == 0 || name >= ours || (!oldest.empty() && name >= oldest))
                continue;
            if (ticket_alive(folder + "/" + name)) {
                oldest = name;
                oldest_pid = pid;
            }
        }
        closedir(listing);
        return oldest_pid;
    }

    void drop() { give_back(&fd_, path_); }

private:
    std::string prefix_, path_;
    int fd_ = -1;
};

std::string seconds_text(int timeout_ms)
{
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%g", timeout_ms / 1000.0);
    return seconds;
}

std::string held_too_long(const std::string &device, pid_t holder, int timeout_ms)
{
    std::string who = holder > 0 ? program_of(holder) + " (process " + std::to_string(holder) + ")"
                                 : "another program";
    return "the meter on " + device + " is held by " + who + " past the " + seconds_text(timeout_ms) +
           " s a reading waits for its turn; try again once it is done";
}

std::string kept_stale(const std::string &device, const std::string &path, pid_t holder, int timeout_ms)
{
    std::string whose = holder > 0 ? "process " + std::to_string(holder) + ", which has ended," : "no process,";
    return "the meter on " + device + " is held past the " + seconds_text(timeout_ms) + " s by the lock file " +
           path + " of " + whose + " that this user cannot remove; its owner or root can remove it";
}

std::string unusable_folder(int error)
{
    return "the lock folder " + meter_lock_folder() + " cannot be used: " + error_text(error) +
           " (a reading writes its lock file there; VANTREL_LOCK_DIR names another folder)";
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

lock_answer meter_lock::take(const std::string &device, int timeout_ms, std::string *why, pid_t *holder,
                             void (*on_wait)(const std::string &device, pid_t holder))
{
    release();
    std::string path = meter_lock_path(device);
    long deadline = now_ms() + std::max(timeout_ms, 0);
    int error = 0;
    ticket turn(path);
    if (!turn.make(&error)) {
        *why = unusable_folder(error);
        return lock_answer::unusable;
    }
    bool told = false;
    int quick = 0;
    for (;;) {
        pid_t holding = turn.ahead();
        found there = found::held;
        if (holding == 0) {
            made lock = make_whole(path, &fd_, &error);
            if (lock == made::made) {
                path_ = path;
                return lock_answer::taken;
            }
            if (lock == made::failed) {
                *why = unusable_folder(error);
                return lock_answer::unusable;
            }
            there = look_at_lock(path, &holding);
            if ((there == found::nothing || there == found::stale_removed) && ++quick <= QUICK_RETRIES)
                continue;
        } else {
            pid_t locked_by = peek_holder(path);
            if (locked_by > 0)
                holding = locked_by;
        }
        quick = 0;
        if (holder != nullptr)
            *holder = holding;
        // A stale file left in place has no holder to name while waiting.
        if (!told && holding > 0 && there != found::stale_kept && on_wait != nullptr) {
            on_wait(device, holding);
            told = true;
        }
        long left = deadline - now_ms();
        if (left <= 0) {
            *why = there == found::stale_kept ? kept_stale(device, path, holding, timeout_ms)
                                              : held_too_long(device, holding, timeout_ms);
            return lock_answer::held;
        }
        sleep_ms(std::min<long>(POLL_MS, left));
    }
}

void meter_lock::release()
{
    give_back(&fd_, path_);
    path_.clear();
}
