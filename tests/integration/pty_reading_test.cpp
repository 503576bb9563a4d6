// Readings over a real pseudo-terminal mounted over /dev/ttyS0 in this
// process's own mount namespace: this program holds the master and plays
// the meter, the library reads through the slave, found with dlopen.
#include "support/calls.h"
#include "doors/door.h"
#include "support/pty_door_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The replies of a meter showing 7.012 pH, -123 mV and 25 degrees, in the
// simulator's format.
const std::map<std::string, std::string> REPLIES = {
    {"?RD pH", "pH= 7.012 pH\r\n"},
    {"?RD mV", "mV= -123 mV\r\n"},
    {"?RD t", "t = 25 C\r\n"},
};

// Answers every command at once, and keeps what it was sent.
class meter_player {
public:
    meter_player() : thread_([this] { serve(); }) {}
    ~meter_player()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    void serve()
    {
        std::string pending;
        char byte;
        while (!stop_) {
            pollfd wait_for{test_door.master_fd, POLLIN, 0};
            if (poll(&wait_for, 1, 20) <= 0 || read(test_door.master_fd, &byte, 1) != 1)
                continue;
            if (byte != '\r') {
                pending += byte;
                continue;
            }
            answer(pending);
            pending.clear();
        }
    }
    void answer(const std::string &command)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(command);
        }
        auto reply = REPLIES.find(command);
        if (reply != REPLIES.end())
            (void)!write(test_door.master_fd, reply->second.data(), reply->second.size());
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

termios slave_settings()
{
    termios settings{};
    EXPECT_EQ(tcgetattr(test_door.master_fd, &settings), 0);  // the slave's, on Linux
    return settings;
}

// --- Line settings: what the library leaves is the line as it was, made raw
// as cfmakeraw makes it, at 9600 baud both ways.

struct starting_line {
    const char *name;
    tcflag_t cflag_on;   // flags the line has before the reading
    speed_t speed;
};

const starting_line STARTING_LINES[] = {
    {"pty defaults", 0, B38400},
    {"two stop bits, modem lines ignored", CSTOPB | CLOCAL, B115200},
};

class line_settings : public testing::TestWithParam<starting_line> {};

TEST_P(line_settings, raw_at_9600_and_otherwise_as_found)
{
    termios before = slave_settings();
    before.c_iflag |= ICRNL | IXON | BRKINT;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    before.c_cflag |= GetParam().cflag_on;
    cfsetospeed(&before, GetParam().speed);
    cfsetispeed(&before, GetParam().speed);
    ASSERT_EQ(tcsetattr(test_door.master_fd, TCSANOW, &before), 0);
    termios expected = slave_settings();
    cfmakeraw(&expected);
    cfsetospeed(&expected, B9600);
    cfsetispeed(&expected, B9600);

    meter_player meter;
    EXPECT_EQ(host_call_real(call_builder("ead").arg(2).run()), 25.0);

    termios after = slave_settings();
    EXPECT_EQ(after.c_iflag, expected.c_iflag);
    EXPECT_EQ(after.c_oflag, expected.c_oflag);
    EXPECT_EQ(after.c_lflag, expected.c_lflag);
    EXPECT_EQ(after.c_cflag, expected.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & GetParam().cflag_on, GetParam().cflag_on);
}

INSTANTIATE_TEST_SUITE_P(pty, line_settings, testing::ValuesIn(STARTING_LINES),
                         [](const testing::TestParamInfo<starting_line> &row) {
                             return row.index == 0 ? std::string("defaults") : std::string("stop_bits_clocal");
                         });

// --- Every reading form, on every channel: each sends its channel's command
// once and answers the meter's value in its own result kind.

enum class form_result { integer, real, single, cell };

struct reading_form {
    const char *name;
    form_result result;
    bool scaled;  // ea and stdea answer the reading times the channel's scale
    call_builder (*call)(const char *name, int32_t channel);
};

call_builder as_integer(const char *name, int32_t channel)
{
    return std::move(call_builder(name).arg(channel));
}
call_builder as_double(const char *name, int32_t channel)
{
    return std::move(call_builder(name).arg(static_cast<double>(channel)));
}

const reading_form READING_FORMS[] = {
    {"ea", form_result::integer, true, as_integer},
    {"ead", form_result::real, false, as_integer},
    {"stdea", form_result::integer, true, as_integer},
    {"stdead", form_result::real, false, as_integer},
    {"stdeas", form_result::single, false, as_integer},
    {"eadouble", form_result::real, false, as_double},
    {"stdeadouble", form_result::real, false, as_double},
    {"peaD", form_result::cell, false, as_integer},
};

struct meter_channel {
    int32_t channel;
    const char *command;
    double value;   // as the reply writes it
    int32_t scaled; // the reading times 100, 1 or 10, written out by hand
};

const meter_channel CHANNELS[] = {
    {0, "?RD pH", 7.012, 701},
    {1, "?RD mV", -123.0, -123},
    {2, "?RD t", 25.0, 250},
};

class every_form : public testing::TestWithParam<meter_channel> {};

TEST_P(every_form, answers_the_meter_value)
{
    const meter_channel &ch = GetParam();
    for (const reading_form &form : READING_FORMS) {
        meter_player meter;
        host_call call = form.call(form.name, ch.channel).run();
        switch (form.result) {
        case form_result::integer:
            EXPECT_EQ(result_int(call), ch.scaled) << form.name;
            break;
        case form_result::real:
            EXPECT_EQ(bits_of(host_call_real(call)), bits_of(ch.value)) << form.name;
            break;
        case form_result::single:
            EXPECT_EQ(host_call_single(call), static_cast<float>(ch.value)) << form.name;
            break;
        case form_result::cell:
            EXPECT_EQ(bits_of(*result_cell(call)), bits_of(ch.value)) << form.name;
            break;
        }
        EXPECT_EQ(meter.commands(), std::vector<std::string>{ch.command}) << form.name;
    }
}

INSTANTIATE_TEST_SUITE_P(pty, every_form, testing::ValuesIn(CHANNELS),
                         [](const testing::TestParamInfo<meter_channel> &row) {
                             return "channel_" + std::to_string(row.param.channel);
                         });

}  // namespace
