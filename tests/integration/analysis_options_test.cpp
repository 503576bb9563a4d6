// The analysis options as the program reads them: the point the
// concentration is taken at and the method, by their words.
#include "titration_report.h"

#include <gtest/gtest.h>

namespace {

TEST(analysis_options, point_choices_and_methods_parsed)
{
    const char *good[] = {"1", "2", "2-1", "3-1"};
    const char *bad[] = {"", "0", "-1", "1-2", "2-2", "a", "1.5", "2-", "-", "0x2", "1e1", "9999"};
    point_choice c;
    for (const char *text : good)
        EXPECT_TRUE(parse_point_choice(text, &c)) << text;
    for (const char *text : bad)
        EXPECT_FALSE(parse_point_choice(text, &c)) << text;
    analysis_method m;
    for (const char *text : {"best", "derivative", "gran", "fit", "all"})
        EXPECT_TRUE(parse_method(text, &m)) << text;
    for (const char *text : {"", "Fit", "gran ", "spline"})
        EXPECT_FALSE(parse_method(text, &m)) << text;
}

}  // namespace
