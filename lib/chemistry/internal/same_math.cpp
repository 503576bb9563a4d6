#include "chemistry/internal/same_math.h"

#include <cmath>

namespace {

// ln 2 split so that k * LN2_HIGH is exact for the k that occur.
constexpr double LN2_HIGH = 6.93147180369123816490e-01;
constexpr double LN2_LOW = 1.90821492927058770002e-10;
constexpr double LN10 = 2.302585092994045684;
constexpr double INV_LN2 = 1.44269504088896338700e+00;
// 1 / n!, n = 0...14.
constexpr double EXP_SERIES[15] = {
    1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040, 1.0 / 40320, 1.0 / 362880,
    1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0, 1.0 / 87178291200.0,
};
// 10^n, exact as doubles.
constexpr double POWERS_OF_TEN[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

double same_exp(double x)
{
    if (std::isnan(x))
        return x;
    if (x > 709.78)
        return INFINITY;
    if (x < -745.2)
        return 0.0;
    // x = k ln 2 + r with |r| <= ln 2 / 2; exp(r) by its series to r^14
    // (Horner), whose next term is below 1e-18 there; then times 2^k,
    // exactly.
    double k = std::floor(x * INV_LN2 + 0.5);
    double r = (x - k * LN2_HIGH) - k * LN2_LOW;
    double sum = EXP_SERIES[14];
    for (int n = 13; n >= 0; n--)
        sum = sum * r + EXP_SERIES[n];
    return std::ldexp(sum, static_cast<int>(k));
}

double same_log(double x)
{
    if (std::isnan(x) || x < 0.0)
        return NAN;
    if (x == 0.0)
        return -INFINITY;
    if (std::isinf(x))
        return x;
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(f),
    // f = (m - 1) / (m + 1), |f| < 0.172, by its series to f^25.
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e--;
    }
    double f = (m - 1.0) / (m + 1.0);
    double f2 = f * f, power = f, sum = 0.0;
    for (int n = 1; n <= 25; n += 2) {
        sum += power / n;
        power *= f2;
    }
    return e * LN2_HIGH + (e * LN2_LOW + 2.0 * sum);
}

double same_pow10(double x)
{
    if (std::isnan(x))
        return x;
    if (x > 308.5)
        return INFINITY;
    if (x < -324.0)
        return 0.0;
    // 10^x = 10^n 10^f, n whole and |f| <= 1/2 (x - n is exact): exp of
    // the small f ln 10 loses little, and 10^n is exact up to 10^22.
    double n = std::floor(x + 0.5);
    double f = x - n;
    double part = same_exp(f * LN10);
    int count = static_cast<int>(std::fabs(n));
    for (; count > 22; count -= 22)
        part = n >= 0.0 ? part * POWERS_OF_TEN[22] : part / POWERS_OF_TEN[22];
    return n >= 0.0 ? part * POWERS_OF_TEN[count] : part / POWERS_OF_TEN[count];
}

double same_log10(double x)
{
    return same_log(x) / LN10;
}
