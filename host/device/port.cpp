// The door for a serial device of the user's choice, for this program
// (read, log, check) and for any other host program (run).
#include "device/port.h"

#include "device/device_check.h"
#include "util/exit_codes.h"
#include "util/meter_lock.h"
#include "doors/pty_door.h"

#include <errno.h>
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
    if (!mount_over_serial(device.resolved, &device.checked, &why)) {
        fprintf(stderr, "vantrel: cannot stand %s over /dev/ttyS0: %s\n", device_name(device).c_str(),
                why.c_str());
        return EXIT_PORT_NO_DOOR;
    }
    // Readings behind the door lock the device itself, not /dev/ttyS0.
    setenv(LINE_DEVICE_VARIABLE, device.resolved.c_str(), 1);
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
