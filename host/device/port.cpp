// The door for a serial device of the user's choice, for this program
// (read, log, check) and for any other host program (run).
#include "device/port.h"

#include "device/device_check.h"
#include "util/exit_codes.h"
#include "util/meter_lock.h"
#include "doors/pty_door.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int no_namespace(const serial_device &device, const std::string &why)
{
    if (geteuid() == 0)
        fprintf(stderr,
                "vantrel: no private mount namespace can be made here (%s):\n"
                "  even root may not make one (a container without the capability?), so %s\n"
                "  cannot be stood over /dev/ttyS0. Run it on the machine itself; vantrel probe\n"
                "  --port %s needs no namespace.\n",
                why.c_str(), device_name(device).c_str(), device.given.c_str());
    else
        fprintf(stderr,
                "vantrel: no private mount namespace can be made here (%s):\n"
                "  this system allows no user namespace to a normal user, so %s cannot be\n"
                "  stood over /dev/ttyS0.\n"
                "  What works instead: run the same command as root (sudo vantrel ...); or have the\n"
                "  administrator allow user namespaces (sysctl user.max_user_namespaces, and on some\n"
                "  systems kernel.unprivileged_userns_clone=1); vantrel probe --port %s needs none.\n",
                why.c_str(), device_name(device).c_str(), device.given.c_str());
    return EXIT_PORT_NO_DOOR;
}

// --- a device named by a link: the adapter unplugged and plugged in again --

// How often the follower looks at the name.
constexpr long FOLLOW_MS = 200;

// The follower's loop, in a child that shares the door's namespace and
// has executed nothing, so that it may mount there: when the name leads to
// no device, the device is taken away from over /dev/ttyS0 (/dev/null
// shows beneath it, and no reading reaches a device that took the gone
// one's number since); when it leads to a device again, that one stands
// there once it passes the checks. One line each way. Should /dev/ttyS0
// be left showing anything else, the door's process is ended: no reading
// may reach the machine's own port.
[[noreturn]] void follow(const serial_device &first, pid_t door_process)
{
    const std::string &given = first.given;
    struct stat standing = first.checked;
    bool gone = false;
    struct stat refused {};
    auto give_up = [door_process](const std::string &what, const std::string &why) {
        fprintf(stderr, "vantrel: %s: %s\n", what.c_str(), why.c_str());
        kill(door_process, SIGKILL);
        _exit(EXIT_PORT_NO_DOOR);
    };
    for (;;) {
        timespec pause{0, FOLLOW_MS * 1000000L};
        nanosleep(&pause, nullptr);
        if (getppid() != door_process)
            _exit(0);
        struct stat now;
        bool there = stat(given.c_str(), &now) == 0 && S_ISCHR(now.st_mode);
        if (there ? (!gone && same_node(now, standing)) || same_node(now, refused) : gone)
            continue;
        std::string why;
        if (!gone && !take_device_away(&why))
            give_up("cannot take " + device_name(first) + " away from /dev/ttyS0", why);
        if (!gone && !there)
            fprintf(stderr, "vantrel: %s is gone: readings have no value until it is back\n",
                    device_name(first).c_str());
        gone = true;
        if (!there)
            continue;
        serial_device next;
        if (check_serial_device(given, &next) != 0 || is_first_serial_port(next)) {
            refused = now;
            continue;
        }
        if (!restand_over_serial(next.resolved, next.checked, &why)) {
            fprintf(stderr, "vantrel: cannot stand %s over /dev/ttyS0: %s\n", device_name(next).c_str(),
                    why.c_str());
            refused = now;
            if (!take_device_away(&why))
                give_up("cannot take " + device_name(next) + " away from /dev/ttyS0", why);
            continue;
        }
        standing = next.checked;
        gone = false;
        fprintf(stderr, "vantrel: %s is back: readings resume\n", device_name(next).c_str());
    }
}

// A door made from a link (a /dev/serial/by-id/ name) follows it, as the
// adapter behind it comes and goes; one made from a device node stays
// with that node, since another device may take its name.
bool names_by_link(const serial_device &device)
{
    struct stat link;
    return lstat(device.given.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

// The follower ends with the door's process, and speaks only on standard
// error.
void start_follower(const serial_device &device)
{
    pid_t door_process = getpid();
    pid_t follower = fork();
    if (follower != 0)
        return;  // the door's process, or no follower could be had
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != door_process)
        _exit(0);
    int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere >= 0) {
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
    }
    follow(device, door_process);
}

// A session leader without a terminal of its own (a service, the Python
// package's reader) gains the meter's line as its controlling terminal at
// the first reading, since the library opens it so; the line's hangup, as
// the adapter is unplugged or a pseudo-terminal closed, would then end the
// run. Nothing else can send such a process a hangup, so it is ignored
// (and stays so for a command run behind the door).
void survive_line_hangup()
{
    if (getsid(0) != getpid())
        return;
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) {
        close(terminal);
        return;
    }
    signal(SIGHUP, SIG_IGN);
}

// Answers 0 once DEVICE stands at /dev/ttyS0 for this process, or the exit
// code of what went wrong.
int open_port_door(const std::string &given)
{
    serial_device device;
    int fault = check_serial_device(given, &device);
    if (fault != 0)
        return fault;
    if (is_first_serial_port(device))
        return 0;
    std::string why;
    if (!serial_door_possible(&why))
        return no_namespace(device, why);
    bool following = names_by_link(device);
    if (!mount_over_serial(device.resolved, &device.checked, &why, following)) {
        fprintf(stderr, "vantrel: cannot stand %s over /dev/ttyS0: %s\n", device_name(device).c_str(),
                why.c_str());
        return EXIT_PORT_NO_DOOR;
    }
    // Readings behind the door lock the device itself, not /dev/ttyS0.
    setenv(LINE_DEVICE_VARIABLE, device.resolved.c_str(), 1);
    survive_line_hangup();
    if (following)
        start_follower(device);
    // The project's own test programs accept a pseudo-terminal door only
    // when it is named.
    if (is_pty_slave_path(device.resolved))
        setenv("VANTREL_PTY", device.resolved.c_str(), 1);
    return 0;
}

}  // namespace

void require_port_door(const std::string &device)
{
    int fault = open_port_door(device);
    if (fault != 0)
        exit(fault);
}

int run_on_port(const std::string &device, const std::vector<std::string> &command)
{
    int fault = open_port_door(device);
    if (fault != 0)
        return fault;
    exec_command(command);
}

void exec_command(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int error = errno;
    fprintf(stderr, "vantrel: cannot run %s: %s\n", argv[0], strerror(error));
    // _exit: in a forked child, the parent's buffers are not ours to flush.
    _exit(error == ENOENT ? EXIT_COMMAND_NOT_FOUND : EXIT_COMMAND_NOT_RUNNABLE);
}
