// vantrel-bench-door COMMAND [ARGS...]
//
// Runs COMMAND in a private mount namespace in which a fresh pseudo-terminal
// stands over /dev/ttyS0, checked by device number before COMMAND starts, and
// a small meter answers on the master side for as long as COMMAND runs.
// Everything COMMAND starts (the library's readings, the peers, strace,
// valgrind) sees the pseudo-terminal there, never the machine's port.
#include "doors/door.h"
#include "doors/pty_door.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

struct meter_answer {
    const char *command;  // without its carriage return
    const char *reply;    // the field of each channel stands at position 5
};

constexpr meter_answer METER_ANSWERS[] = {
    {"?RD pH", "pH: 7.012\r\n"},
    {"?RD mV", "mV: -123\r\n"},
    {"?RD t", "t:  25.0\r\n"},
};

void answer(int master, const std::string &command)
{
    for (const meter_answer &a : METER_ANSWERS)
        if (command == a.command)
            write(master, a.reply, strlen(a.reply));
}

// Answers every command that ends in a carriage return. It holds a slave
// descriptor of its own, so the line never hangs up between two readings and
// the master side keeps blocking in read.
[[noreturn]] void serve_meter(const pty_door &door)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int slave = open(door.slave_path.c_str(), O_RDWR | O_NOCTTY);
    termios raw;
    if (slave >= 0 && tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    std::string pending;
    char buffer[256];
    for (;;) {
        ssize_t n = read(door.master_fd, buffer, sizeof buffer);
        if (n <= 0) {
            usleep(1000);
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
            answer(door.master_fd, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: vantrel-bench-door COMMAND [ARGS...]\n");
        return 2;
    }
    pty_door door;
    std::string why;
    if (!enter_pty_door(&door, &why)) {
        fprintf(stderr, "vantrel-bench-door: no pseudo-terminal door: %s\n", why.c_str());
        return 1;
    }
    require_door();

    pid_t meter = fork();
    if (meter == 0)
        serve_meter(door);
    pid_t command = fork();
    if (command == 0) {
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 1;
    waitpid(command, &status, 0);
    kill(meter, SIGTERM);
    waitpid(meter, nullptr, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
