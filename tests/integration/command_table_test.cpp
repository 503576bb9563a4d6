// Every row of the host program's table of commands against the program
// itself: the common options are taken before and after the command's name
// alike, and acted on (a device that does not exist stops every command
// that reads a meter with exit 10, in either place); a command that reads
// no meter refuses --port in either place; --quiet is taken everywhere;
// and every command has its help under vantrel help COMMAND.
#include "commands/command.h"
#include "util/exit_codes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr char NO_DEVICE[] = "/nonexistent/ttyUSB9";

// The arguments a command needs after its name to get as far as its line.
std::vector<std::string> needed_arguments(const command_row &row)
{
    std::string name = row.name;
    if (name == "run")
        return {"--", "true"};
    if (name == "analyze")
        return {"no-such.csv"};
    if (name == "publish")
        return {"--broker", "mqtt://127.0.0.1"};
    return {};
}

// The exit status of vantrel with these arguments; its output goes nowhere.
int vantrel(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv = {const_cast<char *>(VANTREL_PROGRAM)};
    for (const std::string &word : arguments)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(CommandTable, TheCommonOptionsStandBeforeOrAfterTheCommand)
{
    ASSERT_GT(COMMANDS.count, 0u);
    for (const command_row *row : COMMANDS) {
        if (row->uses == needs::arguments)
            continue;  // its arguments are the simulated meter's
        std::vector<std::string> rest = needed_arguments(*row);
        int before = vantrel(joined({"--port", NO_DEVICE, row->name}, rest));
        int after = vantrel(joined({row->name, "--port", NO_DEVICE}, rest));
        int expected = reads_meter(row->uses) ? EXIT_PORT_NO_DEVICE : EXIT_USAGE;
        EXPECT_EQ(before, expected) << "vantrel --port " << NO_DEVICE << " " << row->name;
        EXPECT_EQ(after, expected) << "vantrel " << row->name << " --port " << NO_DEVICE;
        if (!reads_meter(row->uses)) {
            EXPECT_EQ(vantrel(joined({"--real-port", row->name}, rest)), EXIT_USAGE) << row->name;
            EXPECT_EQ(vantrel(joined({row->name, "--real-port"}, rest)), EXIT_USAGE) << row->name;
        }
        EXPECT_EQ(vantrel({"--quiet", row->name, "--help"}), EXIT_DONE) << row->name;
        EXPECT_EQ(vantrel({row->name, "--quiet", "--help"}), EXIT_DONE) << row->name;
    }
}

// The library: a path that loads nothing stops a command that uses the
// library with exit 3, wherever --library stands.
TEST(CommandTable, TheLibraryOptionStandsBeforeOrAfterTheCommand)
{
    for (const command_row *row : COMMANDS) {
        if (row->uses != needs::library)
            continue;
        EXPECT_EQ(vantrel({"--library", "/nonexistent/libvantrel.so", row->name}), EXIT_NO_LIBRARY) << row->name;
        EXPECT_EQ(vantrel({row->name, "--library", "/nonexistent/libvantrel.so"}), EXIT_NO_LIBRARY) << row->name;
    }
}

TEST(CommandTable, EveryCommandHasItsHelp)
{
    for (const command_row *row : COMMANDS) {
        EXPECT_EQ(vantrel({"help", row->name}), EXIT_DONE) << row->name;
        EXPECT_EQ(vantrel({row->name, "--help"}), EXIT_DONE) << row->name;
    }
    EXPECT_EQ(vantrel({"help", "no-such-command"}), EXIT_USAGE);
}

}  // namespace
