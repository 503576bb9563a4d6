// probe's view of a reply against the driver itself: for the same bytes on
// the fake line, the reply the library lays out and the reading ead
// answers are the ones probe says the driver would make.
#include "device/driver_view.h"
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

// What a read returned, and the 16 characters the reply must then be:
// written out by hand, the filler "x" right after a short reply.
struct layout_case {
    std::string received;
    std::string laid_out;
};
const layout_case LAYOUTS[] = {
    {""s, "                "s},
    {"p"s, "px              "s},
    {"pH= 7.012 pH\r\n"s, "pH= 7.012 pH\r\nx "s},
    {"pH= 7.012 pH\r\n!"s, "pH= 7.012 pH\r\n! "s},
    {"pH= 7.012 pH (status 0)\r\n"s, "pH= 7.012 pH (s "s},
    {"\0\xff"s, "\0\xffx             "s},
};

TEST(DriverView, LaysOutTheReplyAsTheLinkDoes)
{
    for (const layout_case &c : LAYOUTS) {
        ASSERT_EQ(c.laid_out.size(), sizeof(reply_text::chars));
        script(c.received);
        // The fake line, required in main before any test, answers for this path.
        int32_t fd = port_open("/dev/ttyS0");
        reply_text from_link = port_read_reply();
        port_close(fd);
        reply_text from_view = lay_out_reply(bytes_of(c.received), static_cast<ssize_t>(c.received.size()));
        EXPECT_EQ(memcmp(from_link.chars, c.laid_out.data(), sizeof from_link.chars), 0) << shown(c.received);
        EXPECT_EQ(memcmp(from_view.chars, c.laid_out.data(), sizeof from_view.chars), 0) << shown(c.received);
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

// probe says how much the driver's one read takes: as much as the read the
// library makes asks for.
TEST(DriverView, ReadsAsMuchAsTheLinkAsksFor)
{
    script(std::string(5000, 'x'));
    int32_t fd = port_open("/dev/ttyS0");
    port_read_reply();
    port_close(fd);
    std::vector<fakeline_call> reads = fake::calls_of(FAKE_READ);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(static_cast<size_t>(reads[0].count), DRIVER_READ_BYTES);
}

}  // namespace
