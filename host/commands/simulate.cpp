// simulate: the simulated meter's door, from a build tree or an installed
// package alike. The meter runs beside COMMAND, which sees the meter's
// pseudo-terminal at /dev/ttyS0 in a private mount namespace.
#include "commands/command.h"
#include "device/port.h"

#include "util/exit_codes.h"
#include "util/meter_lock.h"
#include "doors/pty_door.h"
#include "doors/pty_pair.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr char SIMULATOR_NAME[] = "vantrel-meter-sim";

// The simulator publishes its slave's path once it serves the line.
constexpr int PUBLISH_WAIT_MS = 5000;
constexpr int PUBLISH_POLL_MS = 20;

// The child that COMMAND runs in, for the signals passed on to it.
volatile pid_t command_pid = -1;

void pass_on_signal(int signal_number)
{
    if (command_pid > 0)
        kill(command_pid, signal_number);
}

// Beside this program (bin/ of a package or of a build tree), or else
// on the PATH.
std::string simulator_path()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        std::string beside = self;
        beside = beside.substr(0, beside.rfind('/') + 1) + SIMULATOR_NAME;
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return SIMULATOR_NAME;
}

// In a child just forked: it ends when this program does, even by kill -9,
// with the signal given (also when this program ended before the child got
// here).
void end_with_parent(pid_t parent, int signal_number)
{
    if (prctl(PR_SET_PDEATHSIG, signal_number) != 0 || getppid() != parent)
        _exit(EXIT_PORT_NO_DOOR);
}

pid_t start_simulator(const std::vector<std::string> &meter_options, const std::string &pty_file)
{
    pid_t parent = getpid();
    std::vector<std::string> command = {simulator_path()};
    command.insert(command.end(), meter_options.begin(), meter_options.end());
    command.push_back("--pty-path");
    command.push_back(pty_file);
    pid_t simulator = fork();
    if (simulator == 0) {
        // A process group of its own: Ctrl-C on the terminal reaches
        // COMMAND, which ends its sample and its run, and not the meter,
        // which is stopped once COMMAND is done.
        setpgid(0, 0);
        end_with_parent(parent, SIGTERM);
        exec_command(command);
    }
    return simulator;
}

void sleep_ms(int ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// The slave's path, once published; empty when the simulator stopped
// (*stopped then says so: it has been waited for, its exit status in
// *status) or never published it.
std::string published_slave(pid_t simulator, const std::string &pty_file, bool *stopped, int *status)
{
    for (int waited = 0; waited < PUBLISH_WAIT_MS; waited += PUBLISH_POLL_MS) {
        if (FILE *in = fopen(pty_file.c_str(), "r")) {
            char line[PATH_MAX] = "";
            bool read = fgets(line, sizeof line, in) != nullptr;
            fclose(in);
            line[strcspn(line, "\n")] = '\0';
            if (read && line[0] != '\0')
                return line;
        }
        if (waitpid(simulator, status, WNOHANG) == simulator) {
            *stopped = true;
            return "";
        }
        sleep_ms(PUBLISH_POLL_MS);
    }
    return "";
}

// In the child: the door, checked, then COMMAND.
[[noreturn]] void run_behind_door(const std::string &slave, const std::vector<std::string> &command)
{
    std::string why;
    struct stat checked;
    bool pty = stat(slave.c_str(), &checked) == 0 && S_ISCHR(checked.st_mode) && is_pty_slave_device(checked.st_rdev);
    if (!pty || !mount_over_serial(slave, &checked, &why) || !is_pty_slave_path("/dev/ttyS0")) {
        fprintf(stderr, "vantrel: cannot stand the meter's %s over /dev/ttyS0%s%s\n", slave.c_str(),
                why.empty() ? "" : ": ", why.c_str());
        _exit(EXIT_PORT_NO_DOOR);
    }
    // A change of credentials for the namespace may have cleared it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setenv("VANTREL_PTY", slave.c_str(), 1);
    setenv(LINE_DEVICE_VARIABLE, slave.c_str(), 1);
    exec_command(command);
}

int exit_status_of(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int wait_for_command(pid_t child)
{
    command_pid = child;
    // Interrupts from the terminal reach COMMAND itself (the meter is in a
    // process group of its own).
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTERM, pass_on_signal);
    signal(SIGHUP, pass_on_signal);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    command_pid = -1;
    return exit_status_of(status);
}

void stop_simulator(pid_t simulator)
{
    kill(simulator, SIGTERM);
    while (waitpid(simulator, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Its arguments go to the meter and the command untouched.
void add_options(CLI::App &command)
{
    command.prefix_command();
    command.footer("vantrel simulate [METER OPTIONS] -- COMMAND [ARG...]: the options before -- go to "
                   "vantrel-meter-sim (see vantrel-meter-sim --help).");
}

int run(const invocation &call)
{
    const std::vector<std::string> &arguments = call.arguments;
    auto separator = std::find(arguments.begin(), arguments.end(), "--");
    if (separator == arguments.end() || separator + 1 == arguments.end()) {
        fprintf(stderr, "vantrel: simulate needs the command to run after --: "
                        "vantrel simulate [METER OPTIONS] -- COMMAND [ARG...]\n");
        return EXIT_USAGE;
    }
    std::vector<std::string> meter_options(arguments.begin(), separator);
    std::vector<std::string> command(separator + 1, arguments.end());
    std::string why;
    if (!serial_door_possible(&why)) {
        fprintf(stderr,
                "vantrel: no private mount namespace can be made here (%s): this system allows\n"
                "  no user namespace to a normal user. Run as root, or use the fake-line\n"
                "  interposer of the source tree instead (see scripts/demo.sh).\n",
                why.c_str());
        return EXIT_PORT_NO_DOOR;
    }
    const char *temporary = getenv("TMPDIR");
    std::string folder = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                         "/vantrel-simulate.XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        fprintf(stderr, "vantrel: cannot make a folder for the meter's files: %s\n", strerror(errno));
        return EXIT_PORT_NO_DOOR;
    }
    std::string pty_file = folder + "/pty";
    int result = EXIT_PORT_NO_DOOR;
    pid_t simulator = start_simulator(meter_options, pty_file);
    bool simulator_stopped = simulator <= 0;
    int simulator_status = 0;
    std::string slave =
        simulator_stopped ? "" : published_slave(simulator, pty_file, &simulator_stopped, &simulator_status);
    if (slave.empty() && simulator_stopped && WIFEXITED(simulator_status) &&
        WEXITSTATUS(simulator_status) == EXIT_USAGE) {
        // A meter option it refused, which it has said in one sentence.
        result = EXIT_USAGE;
    } else if (slave.empty()) {
        fprintf(stderr, "vantrel: the simulated meter (%s) stopped before it served its line\n",
                simulator_path().c_str());
    } else {
        pid_t parent = getpid();
        pid_t child = fork();
        if (child == 0) {
            end_with_parent(parent, SIGTERM);
            run_behind_door(slave, command);
        }
        result = child > 0 ? wait_for_command(child) : EXIT_PORT_NO_DOOR;
    }
    if (!simulator_stopped)
        stop_simulator(simulator);
    unlink(pty_file.c_str());
    rmdir(folder.c_str());
    return result;
}

}  // namespace

extern const command_row simulate_command = {
    "simulate", "run a program with the simulated meter at /dev/ttyS0", add_options, needs::arguments, run};
