/*
 * Opens a pseudo-terminal, gives the process a mount namespace of its own, binds the slave over
 * /dev/ttyS0 and compares device numbers to confirm it. Root needs only the mount namespace; other
 * users get one together with a user namespace. A failing step returns false at once, and door is
 * filled only after the last check has passed.
 */
#include "pty_door.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char SERIAL_PATH[] = "/dev/ttyS0";

bool fail(std::string *why, const char *what)
{
    *why = std::string(what) + ": " + strerror(errno);
    return false;
}

// One write call carries the whole text, because the kernel accepts only a single write to an id
// map.
bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Unprivileged: a user namespace in which we are root, for the mount only.
bool enter_user_namespace(std::string *why)
{
    // Both ids are read before unshare, since until the maps are written the new namespace reports
    // the overflow ids.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fail(why, "unshare(user, mount)");
    // An unprivileged process may write gid_map only after setgroups has been denied.
    write_file("/proc/self/setgroups", "deny");
    // User 1000 writes "0 1000 1": id 0 inside is id 1000 outside, for a range of one id.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return fail(why, "user namespace id maps");
    return true;
}

}  // namespace

bool enter_pty_door(pty_door *door, std::string *why)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(why, "posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail(why, "grantpt/unlockpt");
    const char *slave = ptsname(master);
    if (slave == nullptr)
        return fail(why, "ptsname");
    std::string slave_path = slave;

    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return fail(why, "unshare(mount)");
    } else if (!enter_user_namespace(why)) {
        return false;
    }
    // Private propagation first, so that nothing mounted here leaks out.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why, "mount --make-rprivate /");
    if (mount(slave_path.c_str(), SERIAL_PATH, nullptr, MS_BIND, nullptr) != 0)
        return fail(why, "bind mount over /dev/ttyS0");

    struct stat serial, pts;
    if (stat(SERIAL_PATH, &serial) != 0 || stat(slave_path.c_str(), &pts) != 0)
        return fail(why, "stat");
    // Majors 136 to 143 are the Unix98 pseudo-terminal slaves on Linux, so the range confirms the
    // kind of device and the equality confirms which one.
    if (!S_ISCHR(serial.st_mode) || serial.st_rdev != pts.st_rdev || major(serial.st_rdev) < 136 ||
        major(serial.st_rdev) > 143) {
        *why = "/dev/ttyS0 is not the pseudo-terminal after the mount";
        return false;
    }
    setenv("VANTREL_PTY", slave_path.c_str(), 1);
    door->master_fd = master;
    door->slave_path = slave_path;
    return true;
}
