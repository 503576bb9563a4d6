#include "pty_door.h"

#include "util/meter_lock.h"
#include "pty_pair.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char SERIAL_PATH[] = "/dev/ttyS0";
// What a door that follows a name stands beneath its device: with the
// device taken away, a reading gets no reply, and never reaches the
// machine's own port.
constexpr char NOTHING_PATH[] = "/dev/null";


bool fail(std::string *why, const char *what)
{
    *why = std::string(what) + ": " + strerror(errno);
    return false;
}

bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Unprivileged: a user namespace whose owner we are, for the mount only. The
// user and the group map onto themselves, not onto root: the capabilities
// the new namespace gives its creator suffice for the mount, and a program
// executed behind the door runs as the user who started it, without them.
// Supplementary groups stay in force for access checks (an unprivileged
// user cannot map them, so inside they show as the overflow group).
bool enter_user_namespace(std::string *why)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fail(why, "unshare(user, mount)");
    write_file("/proc/self/setgroups", "deny");
    std::string uid_line = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
    std::string gid_line = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    if (!write_file("/proc/self/uid_map", uid_line) || !write_file("/proc/self/gid_map", gid_line))
        return fail(why, "user namespace id maps");
    return true;
}

bool is_pty_slave(const struct stat &s)
{
    return S_ISCHR(s.st_mode) && is_pty_slave_device(s.st_rdev);
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// One entry of the system's /dev (reached through old_dev, a descriptor of
// it from before it was covered) stood at the same name in the private one:
// a folder bind-mounted with what is mounted below it, a link copied, any
// other node bind-mounted over an empty file. An entry that cannot be had
// is left out; the device itself is checked afterwards.
void mirror_dev_entry(int old_dev, const dirent &entry)
{
    std::string name = entry.d_name;
    std::string source = fd_path(old_dev) + "/" + name;
    std::string target = std::string("/dev/") + name;
    struct stat s;
    if (fstatat(old_dev, entry.d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISLNK(s.st_mode)) {
        char link[PATH_MAX];
        ssize_t length = readlinkat(old_dev, entry.d_name, link, sizeof link - 1);
        if (length > 0) {
            link[length] = '\0';
            if (symlink(link, target.c_str()) != 0)
                return;
        }
        return;
    }
    // The multiplexer finds its pseudo-terminals in the folder beside it,
    // which a node mounted alone has not: it becomes a link to the
    // multiplexer of the pseudo-terminals' own filesystem.
    if (S_ISCHR(s.st_mode) && name == "ptmx") {
        symlink("pts/ptmx", target.c_str());
        return;
    }
    if (S_ISDIR(s.st_mode)) {
        if (mkdir(target.c_str(), s.st_mode & 07777) == 0 &&
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            rmdir(target.c_str());
        return;
    }
    int placeholder = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return;
    close(placeholder);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        unlink(target.c_str());
}

// Where the system has no /dev/ttyS0 at all (a container, a kernel without
// the PC serial driver), the namespace gets a /dev of its own: a tmpfs
// holding the system's /dev entries as they are, and an empty file at
// ttyS0 for the device to be mounted over. Nothing outside changes.
bool make_private_dev(std::string *why)
{
    int old_dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_dev < 0)
        return fail(why, "open of /dev");
    // The listing needs a readable descriptor of the same folder.
    int listing = openat(old_dev, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        close(old_dev);
        return fail(why, "listing of /dev");
    }
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        int error = errno;
        close(listing);
        close(old_dev);
        errno = error;
        return fail(why, "a private /dev (no /dev/ttyS0 here)");
    }
    DIR *entries = fdopendir(listing);
    while (const dirent *entry = entries != nullptr ? readdir(entries) : nullptr)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
            strcmp(entry->d_name, "ttyS0") != 0)
            mirror_dev_entry(old_dev, *entry);
    if (entries != nullptr)
        closedir(entries);
    else
        close(listing);
    close(old_dev);
    int placeholder = open(SERIAL_PATH, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return fail(why, "a mount point at /dev/ttyS0");
    close(placeholder);
    return true;
}

bool enter_mount_namespace(std::string *why)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return fail(why, "unshare(mount)");
    } else if (!enter_user_namespace(why)) {
        return false;
    }
    // Private propagation first, so that nothing mounted here leaks out.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why, "mount --make-rprivate /");
    return true;
}

// The device opened once, compared with what was checked, and that very
// open file mounted over /dev/ttyS0, on top of whatever stands there: a
// path swapped in the meantime stands nothing there. (The descriptor is
// opened inside the namespace, since a bind mount takes its source from
// this namespace.) Only the first door may make a mount point where the
// system has no /dev/ttyS0.
bool bind_over_serial(const std::string &device, const struct stat &checked, bool make_mount_point,
                      std::string *why)
{
    int node = open(device.c_str(), O_PATH | O_CLOEXEC);
    if (node < 0)
        return fail(why, "open of the device");
    struct stat opened;
    if (fstat(node, &opened) != 0 || !S_ISCHR(opened.st_mode) || !same_node(opened, checked)) {
        close(node);
        *why = device + " is no longer the device that was checked";
        return false;
    }
    struct stat serial;
    bool mount_point = lstat(SERIAL_PATH, &serial) == 0;
    if (!mount_point && (errno != ENOENT || !make_mount_point))
        fail(why, "stat of /dev/ttyS0");
    else if (!mount_point)
        mount_point = make_private_dev(why);
    if (!mount_point) {
        close(node);
        return false;
    }
    int mounted = mount(fd_path(node).c_str(), SERIAL_PATH, nullptr, MS_BIND, nullptr);
    int error = errno;
    close(node);
    errno = error;
    if (mounted != 0)
        return fail(why, "bind mount over /dev/ttyS0");
    if (stat(SERIAL_PATH, &serial) != 0)
        return fail(why, "stat of /dev/ttyS0");
    if (!same_node(serial, checked)) {
        *why = "/dev/ttyS0 is not " + device + " after the mount";
        return false;
    }
    return true;
}

}  // namespace

bool mount_over_serial(const std::string &device, const struct stat *checked, std::string *why, bool following)
{
    struct stat identity;
    if (checked == nullptr) {
        if (stat(device.c_str(), &identity) != 0)
            return fail(why, "stat of the device");
        checked = &identity;
    }
    if (!enter_mount_namespace(why))
        return false;
    if (following) {
        struct stat nothing;
        if (stat(NOTHING_PATH, &nothing) != 0)
            return fail(why, "stat of /dev/null");
        if (!bind_over_serial(NOTHING_PATH, nothing, true, why))
            return false;
    }
    return bind_over_serial(device, *checked, !following, why);
}

bool restand_over_serial(const std::string &device, const struct stat &checked, std::string *why)
{
    return bind_over_serial(device, checked, false, why);
}

bool take_device_away(std::string *why)
{
    struct stat nothing, serial;
    if (stat(NOTHING_PATH, &nothing) != 0)
        return fail(why, "stat of /dev/null");
    if (umount2(SERIAL_PATH, MNT_DETACH) != 0)
        return fail(why, "unmount of the device over /dev/ttyS0");
    if (stat(SERIAL_PATH, &serial) == 0 && same_node(serial, nothing))
        return true;
    // Not what the door stood beneath: whatever shows now is covered again.
    restand_over_serial(NOTHING_PATH, nothing, why);
    *why = "/dev/ttyS0 is not " + std::string(NOTHING_PATH) + " once the device is taken away";
    return false;
}

bool same_node(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool serial_door_possible(std::string *why)
{
    int flags = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    pid_t child = fork();
    if (child < 0)
        return fail(why, "fork");
    if (child == 0)
        _exit(unshare(flags) == 0 ? 0 : errno);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return fail(why, "waitpid");
    if (WEXITSTATUS(status) == 0)
        return true;
    errno = WEXITSTATUS(status);
    return fail(why, flags & CLONE_NEWUSER ? "unshare(user, mount)" : "unshare(mount)");
}

bool is_pty_slave_path(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && is_pty_slave(s);
}

bool enter_pty_door(pty_door *door, std::string *why)
{
    pty_pair pair;
    if (!open_pty_pair(&pair, false, why))
        return false;
    if (!mount_over_serial(pair.slave_path, nullptr, why)) {
        close_pty_pair(&pair);
        return false;
    }
    struct stat serial;
    if (stat(SERIAL_PATH, &serial) != 0 || !is_pty_slave(serial)) {
        *why = "/dev/ttyS0 is not a pseudo-terminal slave after the mount";
        close_pty_pair(&pair);
        return false;
    }
    setenv("VANTREL_PTY", pair.slave_path.c_str(), 1);
    setenv(LINE_DEVICE_VARIABLE, pair.slave_path.c_str(), 1);
    door->master_fd = pair.master_fd;
    door->slave_path = pair.slave_path;
    return true;
}
