// Faults of the line through the fake line: whatever fails, each reading
// returns normally with NO_VALUE (or its value, when the reply still came),
// makes its three waits and leaves no descriptor open.
#include "open_descriptors.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

namespace {

const char REPLY[] = "pH  7.012 \r\n";
constexpr double VALUE = 7.012;
constexpr long WAIT_US = 100 * 1000;

struct line_fault {
    const char *what;
    void (*arrange)();
    bool value_arrives;  // the reply still reaches the library
};

const line_fault FAULTS[] = {
    {"no device", [] { fake::fail_open(ENOENT); }, false},
    {"no permission", [] { fake::fail_open(EACCES); }, false},
    // As /dev/null: no terminal settings, and a read finds the end of file.
    {"not a terminal", [] { fake::fail_tcgetattr(true); fake::script_eof(); }, false},
    {"not a terminal, but bytes to read",
     [] { fake::fail_tcgetattr(true); fake::script_bytes(REPLY); }, true},
    {"read fails with EIO", [] { fake::script_error(EIO); }, false},
    {"meter hung up (end of file)", [] { fake::script_eof(); }, false},
    {"nothing arrived", [] {}, false},
    {"writes fail with EAGAIN", [] { fake::fail_writes(EAGAIN); }, false},
    {"writes fail with EAGAIN, reply arrives anyway",
     [] { fake::fail_writes(EAGAIN); fake::script_bytes(REPLY); }, true},
    {"writes fail with EIO", [] { fake::fail_writes(EIO); fake::script_error(EIO); }, false},
};

// One reading form: how to call it on channel 0, and its answer as a
// double (integer answers widened), for the reading and for NO_VALUE.
struct reading_form {
    const char *name;
    host_call (*call)();
    double (*answer)(const host_call &);
    double value, no_value;
};

double st0(const host_call &c) { return host_call_real(c); }
double single(const host_call &c) { return host_call_single(c); }
double integer(const host_call &c) { return result_int(c); }
double cell(const host_call &c) { return *result_cell(c); }

const reading_form FORMS[] = {
    {"ead", [] { return call_builder("ead").arg(0).run(); }, st0, VALUE, -777.0},
    {"ea", [] { return call_builder("ea").arg(0).run(); }, integer, 701, -77700},
    {"stdeas", [] { return call_builder("stdeas").arg(0).run(); }, single,
     static_cast<float>(VALUE), -777.0},
    {"eadouble", [] { return call_builder("eadouble").arg(0.0).run(); }, st0, VALUE, -777.0},
    {"peaD", [] { return call_builder("peaD").arg(0).run(); }, cell, VALUE, -777.0},
};

// The transaction went all the way: one open, the command tried byte by
// byte, the three waits of 100 ms, one read, and the close of what open gave.
void expect_whole_transaction()
{
    std::vector<fakeline_call> opens = fake::calls_of(FAKE_OPEN);
    std::vector<fakeline_call> closes = fake::calls_of(FAKE_CLOSE);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].fd, opens[0].result);
    EXPECT_EQ(fake::calls_of(FAKE_WRITE).size(), 7u);
    EXPECT_EQ(fake::calls_of(FAKE_READ).size(), 1u);
    std::vector<fakeline_call> waits = fake::calls_of(FAKE_USLEEP);
    ASSERT_EQ(waits.size(), 3u);
    for (const fakeline_call &w : waits)
        EXPECT_EQ(w.argument, WAIT_US);
    EXPECT_EQ(fake::open_count(), 0);
}

TEST(LineFaults, EveryReadingReturnsNormallyAndClosesTheLine)
{
    const std::set<int> before = open_descriptors();
    for (const line_fault &f : FAULTS) {
        for (const reading_form &form : FORMS) {
            SCOPED_TRACE(std::string(f.what) + " / " + form.name);
            fake::reset();
            f.arrange();
            host_call c = form.call();
            EXPECT_EQ(form.answer(c), f.value_arrives ? form.value : form.no_value);
            EXPECT_TRUE(host_call_kept_registers(c));
            expect_whole_transaction();
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

// ---- a host with a periodic SIGALRM ----

volatile sig_atomic_t alarms;
void count_alarm(int) { alarms = alarms + 1; }

// A 20 ms interval timer with a handler, without SA_RESTART, for the life
// of the fixture.
class PeriodicAlarm : public testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, &previous_), 0);
        itimerval every_20_ms = {{0, 20000}, {0, 20000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every_20_ms, nullptr), 0);
        fake::reset();
        fake::real_sleep(true);
    }
    void TearDown() override
    {
        itimerval off = {{0, 0}, {0, 0}};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
        fake::reset();
    }
    struct sigaction previous_;
};

TEST_F(PeriodicAlarm, WaitsAreCutShortAndNotResumed)
{
    const std::set<int> before = open_descriptors();
    for (const reading_form &form : FORMS) {
        SCOPED_TRACE(form.name);
        fake::reset();
        fake::real_sleep(true);
        fake::script_bytes(REPLY);
        alarms = 0;
        host_call c = form.call();
        EXPECT_EQ(form.answer(c), form.value);
        expect_whole_transaction();
        // Each 100 ms wait outlives several 20 ms alarms: every one was cut
        // short (usleep answered -1), and none was made again.
        for (const fakeline_call &w : fake::calls_of(FAKE_USLEEP))
            EXPECT_EQ(w.result, -1);
        EXPECT_GE(alarms, 3);
        EXPECT_EQ(open_descriptors(), before);
    }
}

}  // namespace
