/*
 * Decides whether a path the user gave can serve as the meter's line, and explains a refusal on
 * standard error. check_serial_device resolves the path, holds the node it finds by one
 * descriptor, and checks that node in order: a character device, not a special terminal, then a
 * trial open. Each step answers 0 or the exit code of the function that printed the refusal, so
 * only the first failure is told. The node's stat data stays in the serial_device, where
 * is_first_serial_port compares it by device number.
 */
#include "device/device_check.h"

#include "util/exit_codes.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char FIRST_SERIAL_PORT[] = "/dev/ttyS0";

// Where serial adapters usually appear, for the hint after "no such device":
// first the links the package's udev rule gives the meter's adapters.
constexpr const char *SERIAL_DEVICE_PATTERNS[] = {"/dev/vantrel/*", "/dev/serial/by-id/*", "/dev/ttyUSB*",
                                                  "/dev/ttyACM*"};

// Each match starts with a newline and an indent, so the list can follow straight after a heading;
// with no match the text is empty. An adapter seen both by a link and by its ttyUSB node is listed
// under both names.
std::string serial_devices_present()
{
    std::string list;
    for (const char *pattern : SERIAL_DEVICE_PATTERNS) {
        glob_t found{};
        if (glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; i++)
                list += std::string("\n    ") + found.gl_pathv[i];
        // Reached after a glob that matched nothing too, which is why FOUND starts zeroed.
        globfree(&found);
    }
    return list;
}

int no_such_device(const std::string &given)
{
    fprintf(stderr, "vantrel: no such device: %s\n", given.c_str());
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is kept back for it. On a name that is not a
    // link it answers -1, and the hint about a gone adapter is left out.
    ssize_t length = readlink(given.c_str(), target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        fprintf(stderr, "  It is a link to %s, which is not there: the adapter has gone.\n", target);
    }
    std::string present = serial_devices_present();
    fprintf(stderr, "  Is the meter's USB serial adapter plugged in? ");
    if (present.empty())
        fprintf(stderr, "No serial adapter is to be seen (/dev/vantrel/, /dev/serial/by-id/, /dev/ttyUSB*, /dev/ttyACM*).\n");
    else
        fprintf(stderr, "Serial devices here:%s\n", present.c_str());
    return EXIT_PORT_NO_DEVICE;
}

int not_serial(const serial_device &device, const std::string &what)
{
    fprintf(stderr, "vantrel: %s is not a serial line: %s.\n", device_name(device).c_str(), what.c_str());
    fprintf(stderr, "  Give the meter's serial port: a USB adapter is a name under /dev/vantrel/ or /dev/serial/by-id/, or /dev/ttyUSB0.\n");
    return EXIT_PORT_NOT_SERIAL;
}

// Bit 0 tests 0400 (owner read) and bit 8 tests 0001 (others execute), so mode 0660 gives
// "crw-rw----". The leading c is fixed because the text is only made for a node already found to
// be a character device.
std::string mode_text(const struct stat &s)
{
    char text[11] = "c---------";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; bit++)
        if (s.st_mode & (0400 >> bit))
            text[1 + bit] = letters[bit];
    return text;
}

// An id without an entry in the user database is shown as its number.
std::string user_name(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// In the group database, as opposed to the groups of this login session.
bool listed_in_group(gid_t gid)
{
    const passwd *me = getpwuid(getuid());
    const group *entry = getgrgid(gid);
    if (me == nullptr || entry == nullptr)
        return false;
    // The primary group stands in the user's own entry and need not list the user among its
    // members, so it is compared separately.
    if (me->pw_gid == gid)
        return true;
    for (char **member = entry->gr_mem; *member != nullptr; member++)
        if (strcmp(*member, me->pw_name) == 0)
            return true;
    return false;
}

// The advice follows from the mode and the group database. With 0600 the group has no access, so
// the owner or a udev rule is named; with 0660 it depends on whether the user is already listed in
// the group.
int no_permission(const serial_device &device, const struct stat &s)
{
    std::string group = group_name(s.st_gid);
    fprintf(stderr, "vantrel: no permission to read and write %s (%s, owner %s, group %s).\n",
            device_name(device).c_str(), mode_text(s).c_str(), user_name(s.st_uid).c_str(), group.c_str());
    // Both bits must be set, since the line is opened read-write: 0640 counts as no access for the
    // group.
    bool group_may = (s.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!group_may)
        fprintf(stderr,
                "  Only its owner may use it: run as %s, or have a udev rule give the group read-write.\n",
                user_name(s.st_uid).c_str());
    else if (listed_in_group(s.st_gid))
        fprintf(stderr,
                "  You are in the group %s, but this login session started before you were:\n"
                "  log in again (or start a shell in the group: newgrp %s).\n",
                group.c_str(), group.c_str());
    else
        fprintf(stderr, "  add yourself to the group %s: sudo adduser $USER %s, then log in again.\n",
                group.c_str(), group.c_str());
    return EXIT_PORT_NO_PERMISSION;
}

// Opened the way the driver opens it (read-write, non-blocking), but never
// as our controlling terminal, and closed at once: only to learn whether
// this user may, and whether it is a terminal. The node is the one held by
// NODE (an O_PATH descriptor), reopened through /proc/self/fd, so that what
// is checked is what was looked at.
int try_open(const serial_device &device, int node, const struct stat &s)
{
    std::string reopen = "/proc/self/fd/" + std::to_string(node);
    // Holding the node by O_PATH needed no right to read or write it; this open is where the
    // kernel tests those rights. O_NONBLOCK keeps it from waiting for a carrier signal.
    int fd = open(reopen.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later library calls may change errno.
        int error = errno;
        if (error == EACCES || error == EPERM)
            return no_permission(device, s);
        if (error == ENOENT)
            return no_such_device(device.given);
        return not_serial(device, std::string("it cannot be opened (") + strerror(error) +
                                      "); no serial hardware answers behind it");
    }
    // Asked before the close, so that the descriptor is given back on both outcomes.
    bool terminal = isatty(fd);
    close(fd);
    if (!terminal)
        return not_serial(device, "it is a character device, but not a terminal");
    return 0;
}

// The terminals that are not a line to a meter: this process's own
// controlling terminal, whatever it is, the machine's console, and the
// multiplexer that hands out new pseudo-terminals. Each would take the
// driver's command as if it were the meter's line.
constexpr unsigned int TTY_MAJOR = 5;
constexpr unsigned int CONTROLLING_TTY_MINOR = 0;
constexpr unsigned int CONSOLE_MINOR = 1;
constexpr unsigned int PTMX_MINOR = 2;

// Goes by device number, not by path, so another node or link for the same device is refused too.
// It has to run before try_open: merely opening the multiplexer would create a new
// pseudo-terminal.
int not_a_line(const serial_device &device, const struct stat &s)
{
    if (major(s.st_rdev) != TTY_MAJOR)
        return 0;
    if (minor(s.st_rdev) == CONTROLLING_TTY_MINOR)
        return not_serial(device, "it is the terminal of whoever opens it, not a serial line");
    if (minor(s.st_rdev) == CONSOLE_MINOR)
        return not_serial(device, "it is the machine's console, not a line to a meter");
    if (minor(s.st_rdev) == PTMX_MINOR)
        return not_serial(device, "it hands out new pseudo-terminals, and no meter answers on one of those");
    return 0;
}

}  // namespace

namespace {

struct kind_name {
    mode_t type;  // the S_IFMT bits
    const char *name;
};

constexpr kind_name FILE_KINDS[] = {
    {S_IFREG, "a regular file"}, {S_IFDIR, "a folder"},        {S_IFIFO, "a pipe"},
    {S_IFSOCK, "a socket"},      {S_IFBLK, "a block device"}, {S_IFCHR, "a character device"},
};

}  // namespace

// The type is masked out and compared whole, because the type values share bits: S_IFBLK (0060000)
// contains the bit of S_IFCHR (0020000), so a plain bit test would mix them up.
const char *file_kind(mode_t mode)
{
    for (const kind_name &kind : FILE_KINDS)
        if ((mode & S_IFMT) == kind.type)
            return kind.name;
    return "not a file of a known kind";
}

std::string device_name(const serial_device &device)
{
    if (device.given == device.resolved)
        return device.given;
    return device.given + " (" + device.resolved + ")";
}

int check_serial_device(const std::string &given, serial_device *device)
{
    device->given = given;
    // Set before realpath is tried, so that a refusal at that point shows the name once, without
    // an empty pair of brackets.
    device->resolved = given;
    char resolved[PATH_MAX];
    // ENOTDIR means that a part of the path is not a folder, so nothing can exist there. Other
    // errors, such as a loop of links, are told in the system's own words.
    if (realpath(given.c_str(), resolved) == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? no_such_device(given)
                                                  : not_serial(*device, strerror(errno));
    device->resolved = resolved;
    // O_PATH takes hold of the node without opening the device behind it. The checks below all use
    // this descriptor, so they judge one node even if the name is given to another meanwhile.
    int node = open(resolved, O_PATH | O_CLOEXEC);
    struct stat s;
    // The path resolved a moment ago, so a failure here is told as a device that has gone.
    if (node < 0 || fstat(node, &s) != 0) {
        if (node >= 0)
            close(node);
        return no_such_device(given);
    }
    int fault = 0;
    if (!S_ISCHR(s.st_mode))
        fault = not_serial(*device, std::string("it is ") + file_kind(s.st_mode));
    if (fault == 0)
        fault = not_a_line(*device, s);
    if (fault == 0)
        fault = try_open(*device, node, s);
    close(node);
    // Filled in after a refusal as well: only together with an answer of 0 is it the node that
    // passed.
    device->checked = s;
    return fault;
}

// Device numbers mean something only for device nodes, hence both type tests. A serial_device that
// was never checked has a zeroed mode and answers false.
bool is_first_serial_port(const serial_device &device)
{
    struct stat port;
    return stat(FIRST_SERIAL_PORT, &port) == 0 && S_ISCHR(port.st_mode) && S_ISCHR(device.checked.st_mode) &&
           port.st_rdev == device.checked.st_rdev;
}
