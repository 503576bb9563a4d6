// The chemistry's own exponential and logarithm against the C library's,
// over the range the chemistry uses and beyond, and at their edges.
#include "chemistry/internal/same_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Units in the last place between two doubles.
double ulps(double a, double b)
{
    return std::fabs(a - b) / std::fabs(std::nextafter(b, INFINITY) - b);
}

TEST(same_math, agrees_with_the_c_library)
{
    std::mt19937 generator(1);
    std::uniform_real_distribution<double> exponent(-700.0, 700.0), pow_range(-20.0, 20.0), mantissa(-300.0, 300.0);
    double worst_exp = 0.0, worst_log = 0.0, worst_pow10 = 0.0;
    for (int i = 0; i < 20000; i++) {
        double x = exponent(generator);
        worst_exp = std::fmax(worst_exp, ulps(same_exp(x), std::exp(x)));
        double p = pow_range(generator);
        worst_pow10 = std::fmax(worst_pow10, ulps(same_pow10(p), std::pow(10.0, p)));
        double y = std::pow(10.0, mantissa(generator));
        worst_log = std::fmax(worst_log, ulps(same_log(y), std::log(y)));
    }
    EXPECT_LE(worst_exp, 4.0);
    EXPECT_LE(worst_log, 4.0);
    EXPECT_LE(worst_pow10, 8.0);  // exp of f ln 10, f ln 10 rounded first
    printf("measured: exp within %.1f, log within %.1f, 10^x within %.1f units in the last place\n", worst_exp,
           worst_log, worst_pow10);
}

struct edge_case {
    double x;
    double exp_x;
    double log_x;  // NaN: NaN expected
};

TEST(same_math, edges)
{
    const edge_case cases[] = {
        {0.0, 1.0, -INFINITY}, {1.0, M_E, 0.0}, {-1000.0, 0.0, NAN}, {1000.0, INFINITY, 6.907755278982137},
        {INFINITY, INFINITY, INFINITY}, {-INFINITY, 0.0, NAN},
    };
    for (const edge_case &c : cases) {
        if (std::isfinite(c.exp_x) && c.exp_x != 0.0)
            EXPECT_LE(ulps(same_exp(c.x), c.exp_x), 4.0) << c.x;
        else
            EXPECT_EQ(same_exp(c.x), c.exp_x) << c.x;
        if (std::isnan(c.log_x))
            EXPECT_TRUE(std::isnan(same_log(c.x))) << c.x;
        else if (std::isfinite(c.log_x) && c.log_x != 0.0)
            EXPECT_LE(ulps(same_log(c.x), c.log_x), 4.0) << c.x;
        else
            EXPECT_EQ(same_log(c.x), c.log_x) << c.x;
    }
    EXPECT_TRUE(std::isnan(same_exp(NAN)));
    EXPECT_EQ(same_pow10(-14.0), 1e-14);  // 1 / 10^14, correctly rounded
    EXPECT_EQ(same_pow10(3.0), 1000.0);
    EXPECT_NEAR(same_log10(1e-7), -7.0, 1e-14);
}

}  // namespace
