// The shape of one reading on the fake line: which calls come, in which
// order, for a command of a given length. Shared by the link and reading
// tests.
#pragma once

#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A test on a fresh fake line that must leave no descriptor of it open.
class fake_line_test : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(fake::open_count(), 0) << "a descriptor of the line was left open";
        fake::reset();
    }
};

inline std::vector<fakeline_kind> kinds_of(const std::vector<fakeline_call> &calls)
{
    std::vector<fakeline_kind> kinds;
    for (const fakeline_call &c : calls)
        kinds.push_back(c.kind);
    return kinds;
}

// Open and configure; wait; one write per command byte; wait; wait and read
// once; close.
inline std::vector<fakeline_kind> reading_kinds(size_t command_length)
{
    std::vector<fakeline_kind> kinds = {FAKE_OPEN,        FAKE_TCGETATTR,   FAKE_CFMAKERAW,
                                        FAKE_CFSETOSPEED, FAKE_CFSETISPEED, FAKE_TCSETATTR,
                                        FAKE_USLEEP};
    kinds.insert(kinds.end(), command_length, FAKE_WRITE);
    kinds.insert(kinds.end(), {FAKE_USLEEP, FAKE_USLEEP, FAKE_READ, FAKE_CLOSE});
    return kinds;
}

// Each channel's command as the meter expects it, and what no channel sends.
struct channel_command {
    int32_t channel;
    std::string command;
};

inline const std::vector<channel_command> &channel_commands()
{
    static const std::vector<channel_command> commands = {
        {0, "?RD pH\r"},   {1, "?RD mV\r"},  {2, "?RD t\r"},         {3, ""},
        {-1, ""},          {100, ""},        {INT32_MIN, ""},        {INT32_MAX, ""},
    };
    return commands;
}
