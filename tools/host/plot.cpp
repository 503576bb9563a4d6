/*
 * Turns a series into a gnuplot script held in memory and pipes it to a gnuplot child process.
 * plot_possible is the check to make beforehand; plot_series then builds the script, runs the
 * child and judges the outcome. The child's error output goes to a temporary file, which is read
 * back only on failure to give the reason. An empty PNG path means a plot on the terminal
 * throughout. Running the child touches process-wide state: the environment and, while the script
 * is written, the SIGPIPE handler.
 */
#include "plot.h"

#include "csv_out.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// ARG1 is the first argument after the script's name in spawn_gnuplot's argv, so the order there
// must match.
constexpr char PNG_TERMINAL[] = "set terminal png size 900,700\nset output ARG1\n";
constexpr char TEXT_TERMINAL[] = "set terminal dumb size 79,36\n";
// Axis and curve names: in full on a PNG, short on the 79 columns of a
// terminal, where gnuplot writes them across the plot.
struct plot_names {
    const char *time;
    const char *channels[CHANNEL_COUNT];
};
constexpr plot_names PNG_NAMES = {"time since the first reading (s)",
                                  {"pH", "electrode potential (mV)", "temperature (°C)"}};
constexpr plot_names TERMINAL_NAMES = {"time (s)", {"pH", "mV", "°C"}};
// Indexes into readings, CHANNEL_COLUMNS and plot_names.channels alike, so all three must keep
// this order.
constexpr int PH = 0, MILLIVOLTS = 1, CELSIUS = 2;

// Tries each PATH folder in turn. With PATH unset, the candidates are /usr/bin/gnuplot and then
// /bin/gnuplot.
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
        // After the last folder end equals the size, so start passes it and the loop ends.
        start = end + 1;
    }
    return false;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "plots/a.png" gives "plots", and "/a.png" gives "/" rather than an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file the plot may replace, or a folder it may be created in.
bool png_writable(const std::string &path)
{
    struct stat existing;
    if (stat(path.c_str(), &existing) != 0)
        return access(folder_of(path).c_str(), W_OK | X_OK) == 0;
    // A folder can pass the write test below, so it is refused here. errno is set by hand because
    // stat succeeded and plot_possible turns errno into the message.
    if (S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return access(path.c_str(), W_OK) == 0;
}

// One channel's points as an inline data block, "seconds value" a line; a
// reading without a value leaves a blank line, so that the curve has a gap.
std::string data_block(const std::vector<sample> &series, int channel)
{
    // The block's name must be the one that curve builds, as the plot command finds the data by
    // it.
    std::string block = std::string("$") + CHANNEL_COLUMNS[channel] + " << EOD\n";
    char line[64];
    for (const sample &s : series) {
        const timed_reading &reading = s.readings[channel];
        if (has_value(reading))
            snprintf(line, sizeof line, "%.3f %.6g\n", reading.seconds, reading.value);
        else
            snprintf(line, sizeof line, "\n");
        block += line;
    }
    return block + "EOD\n";
}

bool channel_has_values(const std::vector<sample> &series, int channel)
{
    for (const sample &s : series)
        if (has_value(s.readings[channel]))
            return true;
    return false;
}

// Gives one clause of a plot command, or an empty string for a channel without values, which
// plot_command takes as the sign to leave it out.
std::string curve(const std::vector<sample> &series, const plot_names &names, int channel, const char *style,
                  const char *axes)
{
    if (!channel_has_values(series, channel))
        return "";
    return std::string("$") + CHANNEL_COLUMNS[channel] + " using 1:2 " + axes + " with " + style +
           " title '" + names.channels[channel] + "'";
}

// A panel whose channels gave no value says so, on empty axes.
std::string plot_command(const std::string &first, const std::string &second)
{
    // The constant 2 lies outside the range 0 to 1, so only the axes and the label show. Label and
    // range are then reset, or they would carry over into the next panel.
    if (first.empty() && second.empty())
        return "set yrange [0:1]\nset label 1 'no value' at graph 0.5,0.5 center\nplot 2 notitle\n"
               "unset label 1\nset autoscale y\n";
    // One of the two is empty, so joining them gives the other without a comma.
    if (first.empty() || second.empty())
        return "plot " + first + second + "\n";
    return "plot " + first + ", " + second + "\n";
}

double last_seconds(const std::vector<sample> &series)
{
    // Takes the largest time over all channels, since each reading has its own moment; an empty
    // series gives 0.
    double last = 0;
    for (const sample &s : series)
        for (const timed_reading &reading : s.readings)
            last = reading.seconds > last ? reading.seconds : last;
    return last;
}

// An axis range around the channel's values with a margin of a tenth of
// their span on either side (of a unit when they are all alike), so that no
// curve lies on the frame; empty when the channel has no value.
std::string range_of(const std::vector<sample> &series, int channel)
{
    double lowest = 0, highest = 0;
    bool any = false;
    for (const sample &s : series) {
        const timed_reading &reading = s.readings[channel];
        if (!has_value(reading))
            continue;
        // While any is false the first value replaces the initial 0, which therefore never widens
        // the range.
        lowest = any && lowest < reading.value ? lowest : reading.value;
        highest = any && highest > reading.value ? highest : reading.value;
        any = true;
    }
    if (!any)
        return "";
    // Values from 4 to 9 give a margin of 0.5 and the range [3.5:9.5]; values all equal to 7 give
    // [6:8].
    double margin = highest > lowest ? (highest - lowest) / 10 : 1.0;
    char range[96];
    snprintf(range, sizeof range, "[%.6g:%.6g]", lowest - margin, highest + margin);
    return range;
}

std::string set_range(const char *axis, const std::string &range)
{
    // Autoscale is set explicitly because a range from the previous panel would otherwise stay in
    // force.
    return range.empty() ? std::string("set autoscale ") + axis + "\n" : std::string("set ") + axis + "range " + range + "\n";
}

std::string panels(const std::vector<sample> &series, const plot_names &names)
{
    char range[64];
    // At least one second, so that a single sample at time 0 still gets an axis with a width. A
    // span of 100 s becomes [-2:102].
    double span = last_seconds(series) > 1 ? last_seconds(series) : 1.0;
    snprintf(range, sizeof range, "set xrange [%.3f:%.3f]\n", -span / 50, span + span / 50);
    // The fixed left and right margins keep the time axes of both panels aligned, although only
    // the upper one has a right axis.
    std::string script = std::string(range) + "set multiplot title ARG2\nset grid\nset key top left\n" +
                         "set lmargin 10\nset rmargin 10\nset xlabel '" + names.time + "'\n";
    script += "set origin 0,0.36\nset size 1,0.62\n";
    script += std::string("set ylabel '") + names.channels[PH] + "'\nset y2label '" +
              names.channels[MILLIVOLTS] + "'\nset ytics nomirror\nset y2tics\n";
    script += set_range("y", range_of(series, PH)) + set_range("y2", range_of(series, MILLIVOLTS));
    script += plot_command(curve(series, names, PH, "linespoints pt 7 ps 0.6", ""),
                           curve(series, names, MILLIVOLTS, "lines", "axes x1y2"));
    // gnuplot keeps settings between plots, so the right axis of the upper panel is taken away
    // before the lower one is drawn.
    script += "set origin 0,0\nset size 1,0.36\nunset y2label\nunset y2tics\nset ytics mirror\n";
    script += std::string("set ylabel '") + names.channels[CELSIUS] + "'\n" + set_range("y", range_of(series, CELSIUS));
    script += plot_command(curve(series, names, CELSIUS, "lines", ""), "");
    return script + "unset multiplot\n";
}

std::string script_for(const std::string &png_path, const std::vector<sample> &series)
{
    // The names contain a degree sign in UTF-8. The data blocks follow before the panels, which
    // refer to them.
    std::string script = "set encoding utf8\n";
    script += png_path.empty() ? TEXT_TERMINAL : PNG_TERMINAL;
    for (int channel = 0; channel < CHANNEL_COUNT; channel++)
        script += data_block(series, channel);
    return script + panels(series, png_path.empty() ? TERMINAL_NAMES : PNG_NAMES);
}

// gnuplot is no host of the library: the fake line is not for it. The
// paths and the title reach it as arguments (ARG1, ARG2), never as script
// text, so no file name or title can change what the script does.
bool spawn_gnuplot(const std::string &png_path, const std::string &title, int script_fd, int errors_fd,
                   pid_t *pid)
{
    // This changes the host's own environment and lasts beyond the call; the child receives it
    // through environ.
    unsetenv("LD_PRELOAD");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, script_fd, STDIN_FILENO);
    // For a terminal plot the child keeps the host's standard output, since the drawing itself
    // arrives there.
    if (!png_path.empty())
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, errors_fd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // Blocked and ignored signals are inherited across a spawn, so the child gets an empty mask
    // and default actions whatever the host has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>("gnuplot"), const_cast<char *>("-c"), const_cast<char *>("/dev/stdin"),
                    const_cast<char *>(png_path.c_str()), const_cast<char *>(title.c_str()), nullptr};
    int spawned = posix_spawnp(pid, "gnuplot", &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0;
}

bool write_all(int fd, const std::string &text)
{
    // A pipe may accept only part of a long script, so writing resumes after the bytes already
    // taken.
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

// gnuplot's last complaint, without the place in the script, which means
// nothing to the user: "/dev/stdin" line 2: cannot open file ...
std::string last_complaint(FILE *errors)
{
    // The child wrote through the same file offset, which now stands at the end.
    rewind(errors);
    std::string last;
    char line[512];
    while (fgets(line, sizeof line, errors) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        // Only lines with a script position count, and the later one wins. The colon is searched
        // for after the position, so a colon in the text before it does no harm.
        size_t place = text.find("\" line ");
        size_t colon = place == std::string::npos ? std::string::npos : text.find(": ", place);
        if (colon != std::string::npos)
            last = text.substr(colon + 2);
    }
    return last;
}

// A terminal plot leaves no file to examine, so there the exit status decides alone.
bool png_finished(const std::string &png_path)
{
    struct stat made;
    return png_path.empty() || (stat(png_path.c_str(), &made) == 0 && made.st_size > 0);
}

// Answers -1 when gnuplot could not be started, its exit status when it ended by itself, and 128
// plus the signal number when a signal ended it: 137 for signal 9.
int run_gnuplot(const std::string &png_path, const std::string &script, const std::string &title, FILE *errors)
{
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see it end.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    // Text still buffered must come out before anything the child draws on the same output.
    fflush(stdout);
    pid_t pid;
    bool spawned = spawn_gnuplot(png_path, title, pipe_fds[0], fileno(errors), &pid);
    // With the host's copy closed, writing to a gnuplot that has ended fails instead of blocking
    // on a full pipe.
    close(pipe_fds[0]);
    if (!spawned) {
        close(pipe_fds[1]);
        return -1;
    }
    // A gnuplot that stops early must not take the host with it.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    write_all(pipe_fds[1], script);
    // Ends the script for gnuplot. It must precede waitpid, or each process would wait for the
    // other.
    close(pipe_fds[1]);
    signal(SIGPIPE, previous);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool plot_possible(const std::string &png_path, bool on_terminal, std::string *why)
{
    if (!on_terminal && png_path.empty())
        return true;
    if (!gnuplot_installed()) {
        *why = "gnuplot is not installed (apt install gnuplot-nox), so no plot can be made";
        return false;
    }
    if (!png_path.empty() && !png_writable(png_path)) {
        *why = "cannot write the plot " + png_path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool plot_series(const std::string &png_path, const std::vector<sample> &series, const std::string &title,
                 std::string *why)
{
    // A file, unlike a pipe, cannot fill up and stall gnuplot while the host is still writing the
    // script.
    FILE *errors = tmpfile();
    if (errors == nullptr) {
        *why = std::string("cannot run gnuplot: ") + strerror(errno);
        return false;
    }
    int status = run_gnuplot(png_path, script_for(png_path, series), title, errors);
    bool made = status == 0 && png_finished(png_path);
    if (!made) {
        std::string complaint = last_complaint(errors);
        *why = status < 0 ? "cannot run gnuplot"
                          : "gnuplot could not make the plot" + (complaint.empty() ? "" : ": " + complaint);
        if (!png_path.empty())
            unlink(png_path.c_str());
    }
    fclose(errors);
    return made;
}
