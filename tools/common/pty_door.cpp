#include "pty_door.h"

#include "meter_lock.h"
#include "pty_pair.h"

#include <errno.h>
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

}  // namespace

bool mount_over_serial(const std::string &device, std::string *why)
{
    struct stat wanted;
    if (stat(device.c_str(), &wanted) != 0)
        return fail(why, "stat of the device");
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return fail(why, "unshare(mount)");
    } else if (!enter_user_namespace(why)) {
        return false;
    }
    // Private propagation first, so that nothing mounted here leaks out.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why, "mount --make-rprivate /");
    if (mount(device.c_str(), SERIAL_PATH, nullptr, MS_BIND, nullptr) != 0)
        return fail(why, "bind mount over /dev/ttyS0");
    struct stat serial;
    if (stat(SERIAL_PATH, &serial) != 0)
        return fail(why, "stat of /dev/ttyS0");
    if (!S_ISCHR(serial.st_mode) || serial.st_rdev != wanted.st_rdev) {
        *why = "/dev/ttyS0 is not " + device + " after the mount";
        return false;
    }
    return true;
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
    if (!mount_over_serial(pair.slave_path, why)) {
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
