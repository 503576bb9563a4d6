#include "device/device_holders.h"

#include "doors/pty_pair.h"
#include "util/process_name.h"

#include <ctype.h>
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The multiplexer pseudo-terminal masters are opened from (/dev/ptmx,
// /dev/pts/ptmx).
constexpr unsigned int PTMX_MAJOR = 5;
constexpr unsigned int PTMX_MINOR = 2;

bool all_digits(const char *name)
{
    for (const char *p = name; *p != '\0'; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    return *name != '\0';
}

// The pseudo-terminal number a master descriptor serves, from its fdinfo.
long pty_index_of_master(const std::string &pid, const char *fd)
{
    long index = -1;
    if (FILE *in = fopen(("/proc/" + pid + "/fdinfo/" + fd).c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, in) != nullptr)
            if (sscanf(line, "tty-index: %ld", &index) == 1)
                break;
        fclose(in);
    }
    return index;
}

long pty_index_of_slave(dev_t device)
{
    if (!is_pty_slave_device(device))
        return -2;
    return static_cast<long>((major(device) - PTY_SLAVE_MAJOR_FIRST) * 256 + minor(device));
}

// What a descriptor of another process with the device's number is. The
// number alone does not make it this device: a pseudo-terminal's number is
// only unique within its devpts instance (a container's /dev/pts and the
// host's give out the same numbers), and a descriptor of a line that is
// gone (an adapter unplugged, a pseudo-terminal whose master closed) keeps
// the number it had, which may since have been given out again.
enum class holding { none, this_device, another_instance, line_gone };

struct fd_use {
    holding held = holding::none;
    bool holds_other_end = false;  // the master of the same pseudo-terminal: the meter's side
};

bool link_says_deleted(const std::string &link_path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(link_path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    static const char DELETED[] = " (deleted)";
    size_t suffix = sizeof DELETED - 1;
    return static_cast<size_t>(length) > suffix && strcmp(target + length - suffix, DELETED) == 0;
}

holding holding_of(const std::string &link_path, const struct stat &target, const struct stat &device)
{
    if (!S_ISCHR(target.st_mode) || target.st_rdev != device.st_rdev)
        return holding::none;
    if (link_says_deleted(link_path))
        return holding::line_gone;
    // Any node of a real device's number is that device; a pseudo-terminal
    // slave is this one only as the same node of the same devpts instance.
    if (is_pty_slave_device(device.st_rdev) && (target.st_dev != device.st_dev || target.st_ino != device.st_ino))
        return holding::another_instance;
    return holding::this_device;
}

// The strongest holding wins: this device over a look-alike.
holding stronger(holding a, holding b)
{
    auto rank = [](holding h) {
        switch (h) {
        case holding::this_device: return 3;
        case holding::line_gone: return 2;
        case holding::another_instance: return 1;
        case holding::none: return 0;
        }
        return 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

fd_use uses_of(const std::string &pid, const struct stat &device)
{
    fd_use use;
    std::string folder = "/proc/" + pid + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (fds == nullptr)
        return use;
    long slave_index = pty_index_of_slave(device.st_rdev);
    while (const dirent *entry = readdir(fds)) {
        struct stat target;
        std::string link_path = folder + "/" + entry->d_name;
        if (!all_digits(entry->d_name) || stat(link_path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
            continue;
        use.held = stronger(use.held, holding_of(link_path, target, device));
        if (slave_index >= 0 && major(target.st_rdev) == PTMX_MAJOR && minor(target.st_rdev) == PTMX_MINOR &&
            pty_index_of_master(pid, entry->d_name) == slave_index)
            use.holds_other_end = true;
    }
    closedir(fds);
    return use;
}

const char *look_alike_text(holding h)
{
    return h == holding::line_gone ? "a line that is gone" : "a pseudo-terminal of another devpts instance";
}

}  // namespace

holders other_holders(const struct stat &device)
{
    holders found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    std::string self = std::to_string(getpid());
    while (const dirent *entry = readdir(proc)) {
        if (!all_digits(entry->d_name) || self == entry->d_name)
            continue;
        fd_use use = uses_of(entry->d_name, device);
        std::string name = process_name(static_cast<pid_t>(atol(entry->d_name)));
        std::string who = (name.empty() ? "?" : name) + " (pid " + entry->d_name + ")";
        if (use.held == holding::this_device && !use.holds_other_end)
            found.of_device.push_back(who);
        else if (use.held == holding::line_gone || use.held == holding::another_instance)
            found.of_look_alike.push_back(who + ": " + look_alike_text(use.held));
    }
    closedir(proc);
    return found;
}
