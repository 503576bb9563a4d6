// probe's view of a reply against the driver itself: for the same bytes on
// the fake line, the reply the library lays out and the reading ead
// answers are the ones probe says the driver would make.
#include "host/driver_view.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

using namespace std::string_literals;

// Replies of every length around the field ends and the 15-byte limit, and
// fields at the edges of the conversion.
const std::string REPLIES[] = {
    ""s,
    "p"s,
    "pH= 7"s,
    "pH= 7.01"s,
    "pH= 7.012"s,
    "pH= 7.012 pH\r\n"s,
    "pH= 7.012 pH\r\n!"s,
    "pH= 7.012 pH (status 0)\r\n"s,
    "mV= -123 mV\r\n"s,
    "mV= 59\r\n"s,
    "t = 25 C\r\n"s,
    "t = 2"s,
    "pH= 7,012 pH\r\n"s,
    "pH= 7.0 \r\n"s,
    "pH=   7.0 pH\r\n"s,
    "pH= -0.00 pH\r\n"s,
    "pH= E5120\r\n"s,
    "pH= .\r\n"s,
    "pH= 7\0.01 pH\r\n"s,
    "pH= \0 7.01 pH\r\n"s,
    "abcdefghijklmnopqrstuvwxyz"s,
};

const unsigned char *bytes_of(const std::string &reply)
{
    return reinterpret_cast<const unsigned char *>(reply.data());
}

std::string shown(const std::string &reply)
{
    std::string out;
    for (char c : reply)
        out += c == '\0' ? std::string("\\0") : c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + out + "\"";
}

void script(const std::string &reply)
{
    fake::reset();
    if (!reply.empty())
        fake::script_bytes(reply);
}

TEST(DriverView, LaysOutTheReplyAsTheLinkDoes)
{
    for (const std::string &reply : REPLIES) {
        script(reply);
        // The fake line, required in main before any test, answers for this path.
        int32_t fd = port_open("/dev/ttyS0");
        reply_text from_link = port_read_reply();
        port_close(fd);
        reply_text from_view = driver_reply(bytes_of(reply), reply.size());
        EXPECT_EQ(memcmp(from_link.chars, from_view.chars, sizeof from_link.chars), 0) << shown(reply);
    }
}

TEST(DriverView, GivesTheReadingEadGives)
{
    for (const std::string &reply : REPLIES) {
        for (int32_t channel = 0; channel < 3; channel++) {
            script(reply);
            double from_ead = channels::ead(channel);
            driver_reading view = driver_reading_of(*channels::channel_lookup(channel), bytes_of(reply), reply.size());
            double from_view = view.converted ? view.value : NO_VALUE_READING;
            EXPECT_EQ(memcmp(&from_ead, &from_view, sizeof from_ead), 0)
                << shown(reply) << " channel " << channel << ": ead " << from_ead << ", probe " << from_view;
        }
    }
}

}  // namespace
