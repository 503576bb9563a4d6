// The channel reading on the fake line: which characters of the reply each
// channel converts, what makes a reading fail, and that every path is one
// whole transaction with its three waits.
#include "channels/channels.h"
#include "link_bytes.h"
#include "link_transaction.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double NONE = -777.0;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr long WAIT_US = 100000;

size_t command_length(int32_t channel)
{
    for (const channel_command &c : channel_commands())
        if (c.channel == channel)
            return c.command.size();
    ADD_FAILURE() << "no command known for channel " << channel;
    return 0;
}

struct reading_case {
    int32_t channel;
    std::string received;  // what the meter had sent by the moment of the read
    double expected;
};

std::string nul(const char *before, const char *after)
{
    return std::string(before) + '\0' + after;
}

const std::vector<reading_case> &reading_cases()
{
    static const std::vector<reading_case> cases = {
        // The field of each channel: positions 5-9, 5-8 and 5-6.
        {0, "pH  7.012 \r\n", 7.012},
        {0, "pH  7.0125\r\n", 7.012},
        {0, "12345678901234", 56789.0},
        {1, "mV  -123.4\r\n", -123.0},
        {1, "12345678901234", 5678.0},
        {2, "T   25.7C\r\n", 25.0},
        {2, "T   25", 25.0},
        {2, "T   25xyzxyzxyzxyz", 25.0},
        {2, "12345678901234", 56.0},
        // Leading spaces are skipped; a trailing one fails.
        {0, "pH    7.5\r\n", 7.5},
        {0, "pH      7\r\n", 7.0},
        {0, "pH  7.01 \r\n", NONE},
        {1, "mV   12 \r\n", NONE},
        {2, "T    5C", 5.0},
        {2, "T   5 C", NONE},
        // A NUL byte ends the field; one at its start leaves nothing.
        {0, nul("pH  7.0", "99\r\n"), 7.0},
        {0, nul("pH  ", "7.01\r\n"), NONE},
        {2, nul("T   5", "C"), 5.0},
        // Signs, zeros, the point and the exponent.
        {0, "pH  -0.00\r\n", -0.0},
        {0, "pH      .\r\n", 0.0},
        {0, "pH  E1234\r\n", 0.0},
        {0, "pH  E5120\r\n", INF},
        {0, "pH  -1E99\r\n", -1e99},
        {0, "pH  1E309\r\n", INF},
        {0, "pH  +7.01\r\n", 7.01},
        // Not a number: comma, units, line ends inside the field.
        {0, "pH  7,012\r\n", NONE},
        {1, "mV  12mV\r\n", NONE},
        {0, "pH  7.0\r\n", NONE},
        {0, "pH\t 7.01\r\n", NONE},
        {0, "pH \t7.01\r\n", NONE},
        // Too few bytes: the filler or the spaces after it fall in the field.
        {0, "pH  7.01", NONE},
        {0, "pH  7.012", 7.012},
        {1, "mV  -12", NONE},
        {1, "mV  -123", -123.0},
        {2, "T   2", NONE},
        {2, "T   25", 25.0},
        {0, "", NONE},
        {1, "", NONE},
        {2, "", NONE},
        // No channel: nothing is sent and the whole reply is converted, which
        // its last space makes fail unless a NUL ends a number early.
        {3, "7.0", NONE},
        {3, "123456789012345", NONE},
        {3, nul("7.0", ""), 7.0},
        {-1, nul("  -12.5e1", "junk"), -125.0},
        {INT32_MIN, nul("12345678901234", ""), 12345678901234.0},
        {INT32_MAX, nul("E5120", ""), INF},
        {100, nul("7.0 ", ""), NONE},
        {3, "", NONE},
        {-1, "pH  7.012 \r\n", NONE},
    };
    return cases;
}

class Reading : public fake_line_test {
protected:
    void script(const std::string &received)
    {
        if (received.empty())
            fake::script_error(EAGAIN);
        else
            fake::script_bytes(received);
    }
};

// One open, at most one command, three waits of 100 ms, one read, one close
// of the descriptor that open gave.
void expect_one_transaction(int32_t channel)
{
    std::vector<fakeline_call> calls = fake::calls();
    ASSERT_EQ(kinds_of(calls), reading_kinds(command_length(channel))) << "channel " << channel;
    for (const fakeline_call &wait : fake::calls_of(FAKE_USLEEP))
        EXPECT_EQ(wait.argument, WAIT_US);
    EXPECT_EQ(calls.back().fd, calls.front().fd);
}

TEST_F(Reading, CutsAndConvertsEachChannelsField)
{
    for (const reading_case &c : reading_cases()) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", received "
                                        << shown(c.received));
        fake::reset();
        script(c.received);
        double value = channels::ead(c.channel);
        EXPECT_EQ(bits_of(value), bits_of(c.expected)) << value << " instead of " << c.expected;
        expect_one_transaction(c.channel);
    }
}

TEST_F(Reading, ExportedEadAnswersTheSameThroughItsConvention)
{
    for (const reading_case &c : reading_cases()) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", received "
                                        << shown(c.received));
        fake::reset();
        script(c.received);
        host_call call = call_builder("ead").arg(static_cast<int32_t>(c.channel)).run();
        EXPECT_EQ(bits_of(host_call_real(call)), bits_of(c.expected));
        EXPECT_EQ(host_call_x87_depth(call), entry_x87_depth_after(row_of("ead")));
        EXPECT_EQ(call.bytes_removed, 0);
        EXPECT_TRUE(host_call_kept_registers(call));
        expect_one_transaction(c.channel);
    }
}

TEST_F(Reading, FailingLineGivesNoValueOnEveryChannel)
{
    for (const channel_command &c : channel_commands()) {
        for (int error : {0, ENOENT, EACCES}) {
            fake::reset();
            fake::fail_open(error);
            fake::fail_writes(EAGAIN);
            fake::script_error(EIO);
            EXPECT_EQ(bits_of(channels::ead(c.channel)), bits_of(NONE))
                << "channel " << c.channel << ", open error " << error;
            expect_one_transaction(c.channel);
        }
    }
}

TEST_F(Reading, ConsecutiveReadingsShareNothing)
{
    fake::script_bytes("pH  7.012 \r\n");
    EXPECT_EQ(channels::ead(0), 7.012);
    fake::reset();
    fake::script_bytes("pH  7");
    EXPECT_EQ(bits_of(channels::ead(0)), bits_of(NONE));
    fake::reset();
    fake::script_bytes("pH  6.5  ");
    EXPECT_EQ(bits_of(channels::ead(0)), bits_of(NONE));
}

}  // namespace
