// The serial link on the fake line: the calls one reading makes and their
// arguments, the settings the line is given, the layout of the captured
// reply, and a line that cannot be opened or written.
#include "doors/pty_pair.h"
#include "link/link.h"
#include "link_bytes.h"
#include "link_transaction.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>

#include <string>
#include <vector>

namespace {

// Path that the exported reading must hand to open. The tests that call port_open directly pass it
// themselves.
constexpr char SERIAL_PATH[] = "/dev/ttyS0";
// In microseconds, so a tenth of a second. A whole reading waits three times: once after the
// settings are applied and twice between the last command byte and the read.
constexpr long WAIT_US = 100000;
// Bytes asked for in the single read, far more than the 16 characters a reply keeps, so a long
// answer is taken off the line and cut.
constexpr long READ_COUNT = 4096;

// Takes the length from the array and not from a terminator, so NUL bytes in a reply survive the
// conversion.
std::string reply_string(const reply_text &reply)
{
    return std::string(reinterpret_cast<const char *>(reply.chars), sizeof reply.chars);
}

class Link : public fake_line_test {};

// One reading through the exported ead, and the arguments of every call it
// makes on the line.
void expect_reading_calls(const channel_command &c, long open_result)
{
    std::vector<fakeline_call> calls = fake::calls();
    // Comparing the kinds first guarantees that the indexes below exist. A command of n bytes
    // makes n + 11 calls: seven up to the first wait, n writes, two waits, the read and the close.
    // Seven bytes make 18.
    ASSERT_EQ(kinds_of(calls), reading_kinds(c.command.size())) << "channel " << c.channel;

    const fakeline_call &open_call = calls[0];
    EXPECT_STREQ(open_call.path, SERIAL_PATH);
    EXPECT_EQ(open_call.argument, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(open_call.result, open_result);
    // The calls checked for a descriptor below must carry this one, also when open failed.
    int fd = open_call.fd;

    // k moves on only in the last check of a call, so a call with several checks keeps its index
    // until then.
    size_t k = 1;
    EXPECT_EQ(calls[k++].fd, fd);  // tcgetattr
    k++;                           // cfmakeraw
    EXPECT_EQ(calls[k++].argument, static_cast<long>(B9600));
    EXPECT_EQ(calls[k++].argument, static_cast<long>(B9600));
    EXPECT_EQ(calls[k].fd, fd);
    EXPECT_EQ(calls[k++].argument, TCSANOW);
    EXPECT_EQ(calls[k++].argument, WAIT_US);
    // The command goes out one byte per write, and the fake records the byte itself as the
    // argument.
    for (unsigned char byte : c.command) {
        EXPECT_EQ(calls[k].fd, fd);
        EXPECT_EQ(calls[k].count, 1);
        EXPECT_EQ(calls[k++].argument, byte);
    }
    // Of these two waits the second belongs to port_read_reply, which waits once before it reads,
    // as ReplyWaitsOnceThenReadsOnce shows.
    EXPECT_EQ(calls[k++].argument, WAIT_US);
    EXPECT_EQ(calls[k++].argument, WAIT_US);
    EXPECT_EQ(calls[k].fd, fd);
    EXPECT_EQ(calls[k++].count, READ_COUNT);
    EXPECT_EQ(calls[k].fd, fd);  // close of the very descriptor open gave
}

TEST_F(Link, ReadingMakesItsCallsInOrderWithTheirArguments)
{
    for (const channel_command &c : channel_commands()) {
        // Starts the record afresh, so the indexes in expect_reading_calls count from this
        // channel's own open.
        fake::reset();
        fake::script_bytes("pH  7.012 \r\n");
        call_builder("ead").arg(static_cast<int32_t>(c.channel)).run();
        std::vector<fakeline_call> opens = fake::calls_of(FAKE_OPEN);
        ASSERT_EQ(opens.size(), 1u);
        // The number itself is the fake's choice, so only its sign is checked here.
        EXPECT_GE(opens[0].result, 0);
        expect_reading_calls(c, opens[0].result);
    }
}

TEST_F(Link, LineThatCannotBeOpenedStillGoesThroughEveryStep)
{
    for (int error : {ENOENT, EACCES}) {
        for (const channel_command &c : channel_commands()) {
            fake::reset();
            fake::fail_open(error);
            // A good reply is scripted although the open fails, so the -777 below shows that none
            // of it reached the reading.
            fake::script_bytes("pH  7.012 \r\n");
            host_call call = call_builder("ead").arg(static_cast<int32_t>(c.channel)).run();
            expect_reading_calls(c, -1);
            EXPECT_EQ(bits_of(host_call_real(call)), bits_of(-777.0)) << "channel " << c.channel;
        }
    }
}

TEST_F(Link, FailedOpenAnswersMinusOneAndTheLinkUsesIt)
{
    fake::fail_open(ENOENT);
    int32_t fd = port_open(SERIAL_PATH);
    EXPECT_EQ(fd, -1);
    const unsigned char byte = 'A';
    // port_send and port_read_reply take no descriptor: they use the one the link kept from
    // port_open, here -1. Only port_close is told which one to close.
    port_send(&byte, 1);
    port_read_reply();
    port_close(fd);
    // The kinds whose descriptor is checked. One byte was sent, so even the write must occur
    // exactly once.
    std::vector<fakeline_kind> on_descriptor = {FAKE_TCGETATTR, FAKE_TCSETATTR, FAKE_WRITE,
                                                FAKE_READ, FAKE_CLOSE};
    for (fakeline_kind kind : on_descriptor) {
        std::vector<fakeline_call> calls = fake::calls_of(kind);
        ASSERT_EQ(calls.size(), 1u) << "calls of kind " << kind;
        EXPECT_EQ(calls[0].fd, -1) << "call of kind " << kind;
    }
}

TEST_F(Link, EveryByteIsTriedOnceWhenWritesFail)
{
    // EAGAIN is what a non-blocking descriptor reports when it can take no more. The link neither
    // retries nor stops at it: the seven bytes below give seven writes, each answering -1.
    fake::fail_writes(EAGAIN);
    const std::string command = "?RD pH\r";
    int32_t fd = port_open(SERIAL_PATH);
    port_send(reinterpret_cast<const unsigned char *>(command.data()),
              static_cast<int32_t>(command.size()));
    port_close(fd);
    std::vector<fakeline_call> writes = fake::calls_of(FAKE_WRITE);
    ASSERT_EQ(writes.size(), command.size());
    for (size_t k = 0; k < writes.size(); k++) {
        EXPECT_EQ(writes[k].argument, static_cast<unsigned char>(command[k]));
        EXPECT_EQ(writes[k].count, 1);
        EXPECT_EQ(writes[k].result, -1);
        EXPECT_EQ(writes[k].fd, fd);
    }
}

TEST_F(Link, EmptyTextWritesNothing)
{
    int32_t fd = port_open(SERIAL_PATH);
    const unsigned char nothing = 0;
    // The pointer is valid and the count is zero, so it is the count alone that must hold back the
    // write.
    port_send(&nothing, 0);
    port_close(fd);
    EXPECT_TRUE(fake::calls_of(FAKE_WRITE).empty());
}

TEST_F(Link, CloseClosesTheDescriptorGiven)
{
    int32_t first = port_open(SERIAL_PATH);
    int32_t second = port_open(SERIAL_PATH);
    ASSERT_NE(first, second);
    // Closes the older of two descriptors, which tells the argument apart from the one opened
    // last.
    port_close(first);
    std::vector<fakeline_call> closes = fake::calls_of(FAKE_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].fd, first);
    EXPECT_EQ(fake::open_count(), 1);
    port_close(second);
}

// ---- line settings ----

// What cfmakeraw does to a record, bit by bit as the C library documents it.
termios made_raw(termios t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE covers several bits, so the old character size has to be cleared before CS8 goes in.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // This step goes beyond cfmakeraw: it replaces the speed bits with the 9600 baud that
    // port_open sets, so the result is the complete record expected after an open.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | B9600;
    return t;
}

// Compares field by field. The speeds are held against B9600 and not against want, because
// made_raw writes the new speed into c_cflag only.
void expect_same_settings(const termios &got, const termios &want)
{
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_line, want.c_line);
    for (size_t k = 0; k < sizeof got.c_cc; k++)
        EXPECT_EQ(got.c_cc[k], want.c_cc[k]) << "c_cc[" << k << "]";
    EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&got), static_cast<speed_t>(B9600));
}

TEST_F(Link, LineIsMadeRawEightBitsNoParityAt9600)
{
    port_close(port_open(SERIAL_PATH));
    termios t = fake::last_settings();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

// Fills the stack below the caller with a pattern, where port_open's frame
// will lie next.
__attribute__((noinline)) void dirty_the_stack()
{
    // volatile keeps the writes from being optimised away, since nothing reads the array.
    volatile unsigned char scratch[8192];
    for (size_t k = 0; k < sizeof scratch; k++)
        scratch[k] = 0xA5;
}

TEST_F(Link, FailingTcgetattrLeavesAZeroedRecordMadeRaw)
{
    fake::fail_tcgetattr(true);
    // Has to run directly before port_open. If the record were not cleared before the failing
    // tcgetattr, bytes of 0xA5 would show up in the settings. From a zeroed record only CS8, B9600
    // and a VMIN of 1 remain.
    dirty_the_stack();
    port_close(port_open(SERIAL_PATH));
    termios zeroed;
    memset(&zeroed, 0, sizeof zeroed);
    expect_same_settings(fake::last_settings(), made_raw(zeroed));
}

// A pseudo-terminal stands for a line whose other settings someone chose
// before: they must come through port_open unchanged. port_open takes any
// path; this one is not the serial port.
// Closes the pair when a case ends, however it ends.
struct open_pty {
    pty_pair pair;
    // ASSERT macros return from the middle of the test body, so the closing has to happen in a
    // destructor.
    ~open_pty() { close_pty_pair(&pair); }
};

TEST_F(Link, SettingsBeyondRawAndSpeedStayAsTheLineHadThem)
{
    // Stop bits, hardware flow control, modem line handling and hang-up on close: none of them
    // belongs to raw mode or speed.
    const tcflag_t kept_control = CSTOPB | CRTSCTS | CLOCAL | HUPCL;
    // Both directions are needed: the first pass shows that port_open clears none of these flags,
    // the second that it sets none.
    for (bool set : {true, false}) {
        open_pty opened;
        std::string why;
        ASSERT_TRUE(open_pty_pair(&opened.pair, true, &why)) << why;
        const pty_pair &pty = opened.pair;
        termios before;
        ASSERT_EQ(tcgetattr(pty.slave_fd, &before), 0);
        if (set) {
            before.c_cflag |= kept_control;
            before.c_iflag |= IXOFF;
        } else {
            before.c_cflag &= ~kept_control;
            before.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
        }
        // A speed other than 9600, so that the 9600 found afterwards can only come from port_open.
        cfsetospeed(&before, B2400);
        cfsetispeed(&before, B2400);
        ASSERT_EQ(tcsetattr(pty.slave_fd, TCSANOW, &before), 0);
        // tcsetattr reports success even if only some of the changes were made, so the record is
        // read back and the comparison starts from what the line really holds.
        ASSERT_EQ(tcgetattr(pty.slave_fd, &before), 0);  // as the line keeps them

        int32_t fd = port_open(pty.slave_path.c_str());
        ASSERT_GE(fd, 0);
        termios after;
        ASSERT_EQ(tcgetattr(fd, &after), 0);
        port_close(fd);
        SCOPED_TRACE(set ? "flags set beforehand" : "flags clear beforehand");
        expect_same_settings(after, made_raw(before));
        EXPECT_EQ(after.c_cflag & kept_control, set ? kept_control : 0u);
        EXPECT_EQ(after.c_iflag & IXOFF, set ? static_cast<tcflag_t>(IXOFF) : 0u);
        EXPECT_NE(after.c_cflag & CREAD, 0u);
    }
}

// ---- the reply ----

struct reply_case {
    const char *what;
    // Run after fake::reset, just before the reply is captured. The lambdas capture nothing, so
    // they convert to plain function pointers.
    void (*script)();
    // A std::string, because an expected reply may contain NUL; such entries give their length
    // explicitly.
    std::string expected;  // all 16 characters
};

std::string letters(size_t n)
{
    std::string s;
    for (size_t k = 0; k < n; k++)
        s += static_cast<char>('A' + k % 26);
    return s;
}

const std::vector<reply_case> &reply_cases()
{
    // Up to 15 received bytes come first, then one x if there is room, then spaces; the 16th
    // character is always a space. One byte gives that byte, x and 14 spaces; 14 bytes put the x
    // in position 15; 15 or more leave no x. A read that fails or returns 0 gives 16 spaces
    // without an x.
    static const std::vector<reply_case> cases = {
        {"failed read (-1)", [] { fake::script_error(EIO); }, "                "},
        {"nothing waiting (-1, EAGAIN)", [] { fake::script_error(EAGAIN); }, "                "},
        {"nothing scripted", [] {}, "                "},
        {"end of file (0)", [] { fake::script_eof(); }, "                "},
        {"1 byte", [] { fake::script_bytes("7"); }, "7x              "},
        {"14 bytes", [] { fake::script_bytes(letters(14)); }, "ABCDEFGHIJKLMNx "},
        {"15 bytes", [] { fake::script_bytes(letters(15)); }, "ABCDEFGHIJKLMNO "},
        {"16 bytes", [] { fake::script_bytes(letters(16)); }, "ABCDEFGHIJKLMNO "},
        {"20 bytes", [] { fake::script_bytes(letters(20)); }, "ABCDEFGHIJKLMNO "},
        {"4096 bytes", [] { fake::script_bytes(letters(4096)); }, "ABCDEFGHIJKLMNO "},
        {"more than one read's worth", [] { fake::script_bytes(letters(5000)); }, "ABCDEFGHIJKLMNO "},
        {"CR, LF and NUL", [] { fake::script_bytes(std::string("\r\n\0A\0", 5)); },
         std::string("\r\n\0A\0x          ", 16)},
        {"received spaces and filler letters", [] { fake::script_bytes("  xx"); }, "  xxx           "},
        {"bytes 241 to 255",
         [] { fake::script_bytes("\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"); },
         "\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF "},
        {"second answer is never read",
         [] {
             // Two separate answers: the single read takes the first, and the second is not joined
             // to it although there would be room.
             fake::script_bytes("12");
             fake::script_bytes("34567");
         },
         "12x             "},
    };
    return cases;
}

std::string captured_reply()
{
    int32_t fd = port_open(SERIAL_PATH);
    // The characters are copied into a string before the line is closed.
    std::string reply = reply_string(port_read_reply());
    port_close(fd);
    return reply;
}

TEST_F(Link, ReplyIsLaidOutAsReceived)
{
    for (const reply_case &c : reply_cases()) {
        fake::reset();
        c.script();
        EXPECT_EQ(shown(captured_reply()), shown(c.expected)) << c.what;
    }
}

TEST_F(Link, EveryByteValueStandsAsItself)
{
    for (int code = 0; code < 256; code++) {
        fake::reset();
        // The Z behind the tested byte shows that no value, NUL, CR and LF included, ends the
        // reply early. The expected text is 2 bytes, the x and 13 spaces, 16 in all.
        fake::script_bytes(std::string(1, static_cast<char>(code)) + "Z");
        std::string expected = std::string(1, static_cast<char>(code)) + "Zx" + std::string(13, ' ');
        EXPECT_EQ(shown(captured_reply()), shown(expected)) << "byte " << code;
    }
}

TEST_F(Link, ReplyWaitsOnceThenReadsOnce)
{
    int32_t fd = port_open(SERIAL_PATH);
    // Drops the calls made by port_open, so that only those of port_read_reply are recorded; the
    // link still holds its descriptor, as the check on the read shows.
    fake::reset();
    fake::script_bytes("7.01");
    port_read_reply();
    std::vector<fakeline_call> calls = fake::calls();
    ASSERT_EQ(kinds_of(calls), (std::vector<fakeline_kind>{FAKE_USLEEP, FAKE_READ}));
    EXPECT_EQ(calls[0].argument, WAIT_US);
    EXPECT_EQ(calls[1].fd, fd);
    EXPECT_EQ(calls[1].count, READ_COUNT);
    port_close(fd);
}

}  // namespace
