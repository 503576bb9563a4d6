// The lock on the meter's line: its file's name and form, waiting for a
// holder and naming it, taking over what a dead process left, and two
// processes never holding it at once. Every case has a lock folder of its
// own (VANTREL_LOCK_DIR), never /run/lock.
#include "support/temp_folder.h"
#include "util/meter_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

class lock_folder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.made());
        folder = temp.path();
        setenv("VANTREL_LOCK_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VANTREL_LOCK_DIR");
        EXPECT_TRUE(temp.remove());
    }
    temp_folder temp{"meter-lock-test"};
    std::string folder;
};

std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

bool exists(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// A process that is sure to be gone: a child, exited and reaped.
pid_t dead_pid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string uucp_form(pid_t pid)
{
    char text[16];
    snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

struct naming_case {
    const char *device;
    const char *file;
};

const naming_case NAMES[] = {
    {"/dev/ttyUSB0", "LCK..ttyUSB0"},
    {"/dev/ttyS0", "LCK..ttyS0"},
    {"/dev/pts/3", "LCK..pts_3"},
    {"/dev/serial/by-id/usb-FTDI_X-if00-port0", "LCK..serial_by-id_usb-FTDI_X-if00-port0"},
    {"ttyACM1", "LCK..ttyACM1"},
};

TEST_F(lock_folder, is_named_after_the_device_below_dev)
{
    for (const naming_case &c : NAMES)
        EXPECT_EQ(meter_lock_path(c.device), folder + "/" + c.file) << c.device;
}

TEST(meter_lock_folder, is_run_lock_unless_told)
{
    unsetenv("VANTREL_LOCK_DIR");
    EXPECT_EQ(meter_lock_folder(), "/run/lock");
}

TEST_F(lock_folder, holds_the_pid_in_ten_characters_while_held_and_goes_on_release)
{
    meter_lock lock;
    std::string why;
    ASSERT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    std::string path = folder + "/LCK..ttyUSB0";
    EXPECT_EQ(contents(path), uucp_form(getpid()));
    EXPECT_EQ(contents(path).size(), 11u);
    struct stat s;
    ASSERT_EQ(stat(path.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0644u);
    lock.release();
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(lock.held());
}

TEST_F(lock_folder, leaves_no_temporary_file)
{
    {
        meter_lock lock;
        std::string why;
        ASSERT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    }
    EXPECT_EQ(system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0);
}

// What a lock file left by someone else makes of a take; age_s is how long
// ago the file was last written.
struct left_case {
    const char *name;
    std::string (*content)();
    bool taken;
    int age_s;
};

std::string of_a_dead_process() { return uucp_form(dead_pid()); }
std::string of_a_dead_process_bare() { return std::to_string(dead_pid()) + "\n"; }
std::string of_no_process() { return "garbage\n"; }
std::string empty() { return ""; }
std::string of_this_live_process() { return uucp_form(getppid()); }  // the test's parent lives

const left_case LEFT[] = {
    {"dead process, UUCP form", of_a_dead_process, true, 0},
    {"dead process, bare digits", of_a_dead_process_bare, true, 0},
    {"no process id", of_no_process, true, 0},
    {"empty", empty, true, 0},
    {"live process without flock (another serial tool)", of_this_live_process, false, 0},
    {"live process started after the file was written (its id given again)", of_this_live_process, true,
     100000000},
};

TEST_F(lock_folder, takes_over_what_is_stale_and_respects_a_live_holder)
{
    for (const left_case &c : LEFT) {
        std::string path = folder + "/LCK..ttyUSB1";
        std::string left = c.content();
        write_file(path, left);
        timespec written[2] = {{time(nullptr) - c.age_s, 0}, {time(nullptr) - c.age_s, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), written, 0), 0);
        meter_lock lock;
        std::string why;
        pid_t holder = 0;
        EXPECT_EQ(lock.take("/dev/ttyUSB1", 0, &why, &holder) == lock_answer::taken, c.taken) << c.name << ": " << why;
        if (c.taken) {
            EXPECT_EQ(contents(path), uucp_form(getpid())) << c.name;
        } else {
            EXPECT_EQ(contents(path), left) << c.name;
            EXPECT_EQ(holder, getppid()) << c.name;
        }
        lock.release();
        unlink(path.c_str());
    }
}

// Runs in a child: tries to take the lock within timeout_ms and reports on
// the pipe 'T' (taken) or 'F' and the sentence.
std::string take_in_child(const std::string &device, int timeout_ms)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        meter_lock lock;
        std::string why;
        std::string report = lock.take(device, timeout_ms, &why) == lock_answer::taken ? "T" : "F" + why;
        ssize_t ignored = write(pipe_fds[1], report.data(), report.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    ssize_t length;
    while ((length = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(length));
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    return report;
}

TEST_F(lock_folder, a_second_program_gives_up_after_its_timeout_naming_the_holder)
{
    meter_lock lock;
    std::string why;
    ASSERT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    std::string report = take_in_child("/dev/ttyUSB0", 100);
    EXPECT_EQ(report, "Fthe meter on /dev/ttyUSB0 is held by " + program_of(getpid()) + " (process " +
                          std::to_string(getpid()) +
                          ") past the 0.1 s a reading waits for its turn; try again once it is done");
    lock.release();
    EXPECT_EQ(take_in_child("/dev/ttyUSB0", 100), "T");
}

TEST_F(lock_folder, another_device_has_a_lock_of_its_own)
{
    meter_lock lock;
    std::string why;
    ASSERT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    EXPECT_EQ(take_in_child("/dev/ttyUSB1", 0), "T");
}

TEST_F(lock_folder, a_second_lock_in_the_same_process_is_refused_too)
{
    meter_lock first, second;
    std::string why;
    ASSERT_EQ(first.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    EXPECT_EQ(second.take("/dev/ttyUSB0", 0, &why), lock_answer::held);
}

TEST_F(lock_folder, release_leaves_a_lock_that_is_no_longer_its_own)
{
    meter_lock lock;
    std::string why;
    ASSERT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    std::string path = folder + "/LCK..ttyUSB0";
    unlink(path.c_str());
    write_file(path, uucp_form(getppid()));
    lock.release();
    EXPECT_EQ(contents(path), uucp_form(getppid()));
}

// Processes that take and release the lock over and over, each marking the
// line in use while it holds it: a mark already there is an overlap.
TEST_F(lock_folder, processes_never_hold_it_at_once)
{
    constexpr int PROCESSES = 4, TURNS = 40;
    std::string mark = folder + "/in-use";
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; p++) {
        pid_t child = fork();
        if (child == 0) {
            int overlaps = 0;
            for (int turn = 0; turn < TURNS; turn++) {
                meter_lock lock;
                std::string why;
                if (lock.take("/dev/ttyUSB0", 10000, &why) != lock_answer::taken)
                    _exit(100);
                int fd = open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0)
                    overlaps++;
                else
                    close(fd);
                usleep(200);
                unlink(mark.c_str());
            }
            _exit(overlaps);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "overlaps (100: no lock within 10 s)";
    }
}

// A character device that is not the one at /dev/ttyS0 (where a container
// may have put another device's node), or null when none is found.
const char *another_device()
{
    struct stat port, candidate;
    bool has_port = stat("/dev/ttyS0", &port) == 0 && S_ISCHR(port.st_mode);
    for (const char *device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"})
        if (stat(device, &candidate) == 0 && S_ISCHR(candidate.st_mode) &&
            (!has_port || candidate.st_rdev != port.st_rdev))
            return device;
    return nullptr;
}

TEST(line_device, is_the_first_port_unless_a_door_named_the_device_standing_there)
{
    const char *other = another_device();
    if (other == nullptr)
        GTEST_SKIP() << "no character device here but the one at /dev/ttyS0";
    const char *cases[] = {nullptr, "", other, "/nowhere/ttyUSB9"};
    for (const char *device : cases) {
        if (device == nullptr)
            unsetenv("VANTREL_DEVICE");
        else
            setenv("VANTREL_DEVICE", device, 1);
        EXPECT_EQ(line_device(), "/dev/ttyS0") << (device ? device : "(unset)");
    }
    unsetenv("VANTREL_DEVICE");
}

TEST_F(lock_folder, a_folder_that_cannot_be_used_is_said_so)
{
    std::string missing = folder + "/missing";
    setenv("VANTREL_LOCK_DIR", missing.c_str(), 1);
    meter_lock lock;
    std::string why;
    EXPECT_EQ(lock.take("/dev/ttyUSB0", 1000, &why), lock_answer::unusable);
    EXPECT_EQ(why, "the lock folder " + missing +
                       " cannot be used: No such file or directory (a reading writes its lock file there; "
                       "VANTREL_LOCK_DIR names another folder)");
    EXPECT_EQ(lock_exit_code(lock_answer::unusable), EXIT_LOCK_FOLDER);
    EXPECT_EQ(lock_exit_code(lock_answer::held), EXIT_METER_BUSY);
}

// Tickets whose makers are gone order nobody: they are removed, and the
// lock is taken at once.
TEST_F(lock_folder, a_dead_ticket_is_passed_over_and_removed)
{
    std::string ticket = folder + "/LCK..ttyUSB0.turn.00000000000000000001." + std::to_string(dead_pid());
    write_file(ticket, uucp_form(dead_pid()));
    meter_lock lock;
    std::string why;
    EXPECT_EQ(lock.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    EXPECT_FALSE(exists(ticket));
    lock.release();
    EXPECT_EQ(system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0) << "files left behind";
}

// A program that retakes the lock as soon as it gives it back lets a
// waiting one in: the waiter, with a timeout far longer than one turn,
// is served while the first goes on taking turns.
TEST_F(lock_folder, a_waiter_gets_its_turn_from_one_that_reads_back_to_back)
{
    meter_lock first;
    std::string why;
    ASSERT_EQ(first.take("/dev/ttyUSB0", 0, &why), lock_answer::taken) << why;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t waiter = fork();
    if (waiter == 0) {
        close(pipe_fds[0]);
        meter_lock lock;
        std::string child_why;
        char answer = lock.take("/dev/ttyUSB0", 3000, &child_why) == lock_answer::taken ? 'T' : 'F';
        lock.release();
        ssize_t ignored = write(pipe_fds[1], &answer, 1);
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    char answer = 0;
    // Far more turns than the waiter's timeout lasts: without turns by
    // order, it would starve.
    for (int turn = 0; turn < 400 && answer == 0; turn++) {
        usleep(20000);
        first.release();
        ASSERT_EQ(first.take("/dev/ttyUSB0", 5000, &why), lock_answer::taken) << why;
        if (read(pipe_fds[0], &answer, 1) != 1)
            answer = 0;
    }
    first.release();
    if (answer == 0) {
        fcntl(pipe_fds[0], F_SETFL, 0);
        ASSERT_EQ(read(pipe_fds[0], &answer, 1), 1);
    }
    close(pipe_fds[0]);
    waitpid(waiter, nullptr, 0);
    EXPECT_EQ(answer, 'T') << "the waiter timed out while the other took turn after turn";
}

}  // namespace
