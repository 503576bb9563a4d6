#include "plots/gnuplot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// gnuplot's last complaint, without the place in the script, which means
// nothing to the user: "/dev/stdin" line 2: cannot open file ...
std::string last_complaint(FILE *errors)
{
    rewind(errors);
    std::string last;
    char line[512];
    while (fgets(line, sizeof line, errors) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        size_t place = text.find("\" line ");
        size_t colon = place == std::string::npos ? std::string::npos : text.find(": ", place);
        if (colon != std::string::npos)
            last = text.substr(colon + 2);
    }
    return last;
}

// gnuplot is no host of the library: the fake line is not for it. Its
// signals are the defaults, whatever this program holds back.
bool spawn(const std::vector<std::string> &arguments, int script_fd, int output_fd, int errors_fd, pid_t *pid)
{
    unsetenv("LD_PRELOAD");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, script_fd, STDIN_FILENO);
    if (output_fd >= 0)
        posix_spawn_file_actions_adddup2(&files, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, errors_fd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> argv = {const_cast<char *>("gnuplot"), const_cast<char *>("-c"),
                                const_cast<char *>("/dev/stdin")};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int spawned = posix_spawnp(pid, "gnuplot", &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0;
}

// gnuplot's standard output into the PNG, to its end. Answers the bytes
// taken, or -1 when one could not be written (*why then says so).
long copy_into(int from, output_file *png, std::string *why)
{
    char buffer[65536];
    long taken = 0;
    bool writing = true;
    for (;;) {
        ssize_t count = read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // After a failed write the rest is read and dropped, so that
        // gnuplot can finish.
        if (writing && !png->write_bytes(buffer, static_cast<size_t>(count), why))
            writing = false;
        taken += count;
    }
    return writing ? taken : -1;
}

}  // namespace

bool gnuplot_installed()
{
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/gnuplot";
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool run_gnuplot(const std::string &script, const std::vector<std::string> &arguments, output_file *png,
                 std::string *why)
{
    // The script from a file, not a pipe: gnuplot then never waits on this
    // program while this program waits on its output.
    FILE *script_file = tmpfile();
    FILE *errors = tmpfile();
    int output[2] = {-1, -1};
    bool ready = script_file != nullptr && errors != nullptr &&
                 fwrite(script.data(), 1, script.size(), script_file) == script.size() && fflush(script_file) == 0 &&
                 (png == nullptr || pipe2(output, O_CLOEXEC) == 0);
    if (ready)
        rewind(script_file);
    fflush(stdout);
    pid_t pid = -1;
    bool spawned = ready && spawn(arguments, fileno(script_file), output[1], fileno(errors), &pid);
    if (output[1] >= 0)
        close(output[1]);
    long made = 0;
    bool written = true;
    if (spawned && png != nullptr) {
        made = copy_into(output[0], png, why);
        written = made >= 0;
    }
    if (output[0] >= 0)
        close(output[0]);
    int status = -1;
    if (spawned)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    bool finished = spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (written && (!finished || (png != nullptr && made == 0))) {
        std::string complaint = errors != nullptr ? last_complaint(errors) : "";
        *why = !spawned ? std::string("cannot run gnuplot")
                        : "gnuplot could not make the plot" + (complaint.empty() ? "" : ": " + complaint);
    }
    if (script_file != nullptr)
        fclose(script_file);
    if (errors != nullptr)
        fclose(errors);
    return written && finished && (png == nullptr || made > 0);
}
