// The recording run's watch of whether the meter answers: readings given
// as a pattern, one letter a reading in the order taken (v a value, - none),
// three a sample.
#include "recording/silence.h"

#include "vantrel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct watched {
    std::string said;  // s: went silent, a: answers again, at the reading's place
    silence_watch watch;
};

watched watch_pattern(const std::string &pattern)
{
    watched out;
    for (size_t i = 0; i < pattern.size(); i++) {
        timed_reading reading;
        reading.seconds = static_cast<double>(i);
        reading.value = pattern[i] == 'v' ? 7.0 : VANTREL_NO_VALUE;
        silence_watch::change change =
            out.watch.take(static_cast<int>(i / CHANNEL_COUNT) + 1, static_cast<int32_t>(i % CHANNEL_COUNT), reading);
        out.said += change == silence_watch::change::silent ? 's' : change == silence_watch::change::answers ? 'a' : '.';
    }
    return out;
}

struct pattern_case {
    const char *name, *readings, *said;
    int spans, unanswered;
};

const pattern_case CASES[] = {
    {"every reading answered", "vvvvvv", "......", 0, 0},
    {"killed between samples: said within the sample", "vvv------", ".....s...", 1, 6},
    {"killed mid-sample: said once every channel failed", "vvvv-----", "......s..", 1, 5},
    {"one reading lost is no silence", "vvvv-vvvv", ".........", 0, 0},
    {"a channel that never gives a value says nothing", "vv-vv-vv-", ".........", 0, 0},
    {"that channel neither counts nor breaks a row", "vv-v----v", "......s.a", 1, 3},
    {"silent from the start", "---vvv", ".s.a..", 1, 3},
    {"gone and back twice", "vvv---vvv---vvv", ".....sa....sa..", 2, 6},
    {"an electrode out of range is no silence", "vvv--v--v--v", "............", 0, 0},
};

class silence_watch_cases : public testing::TestWithParam<pattern_case> {};

TEST_P(silence_watch_cases, says_each_change_at_its_reading)
{
    const pattern_case &c = GetParam();
    watched w = watch_pattern(c.readings);
    EXPECT_EQ(w.said, c.said);
    EXPECT_EQ(static_cast<int>(w.watch.spans().size()), c.spans);
    EXPECT_EQ(w.watch.unanswered(), c.unanswered);
}

INSTANTIATE_TEST_SUITE_P(patterns, silence_watch_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<pattern_case> &param) {
                             std::string name;
                             for (const char *p = param.param.name; *p; p++)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(silence_watch, a_span_runs_from_its_first_reading_without_a_value_to_the_answer)
{
    watched w = watch_pattern("vvvv---vv");
    ASSERT_EQ(w.watch.spans().size(), 1u);
    const silent_span &span = w.watch.spans()[0];
    EXPECT_EQ(span.from_s, 4.0);
    EXPECT_EQ(span.to_s, 7.0);
    EXPECT_EQ(span.from_sample, 2);
    EXPECT_FALSE(span.lasting);
    EXPECT_FALSE(w.watch.silent());
}

TEST(silence_watch, a_meter_that_never_answered_is_told_from_one_that_stopped)
{
    EXPECT_FALSE(watch_pattern("------").watch.answered_once());
    watched stopped = watch_pattern("vvv------");
    EXPECT_TRUE(stopped.watch.answered_once());
    EXPECT_TRUE(stopped.watch.silent());
    EXPECT_TRUE(stopped.watch.spans().back().lasting);
}

}  // namespace
