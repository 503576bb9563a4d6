// The pH from the potential with a saved calibration, against sums done by
// hand with R = 8.314462618 J/(mol K), F = 96485.33212 C/mol: the Nernst
// slope ln(10) R T / F is 58.1672 mV at 20 °C, 59.1593 at 25, 60.1515 at
// 30, 56.1830 at 10.
#include "chemistry/calibrated_ph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct hand_case {
    double millivolts, celsius, slope_percent, offset_mv;
    double ph;  // by hand
};

const hand_case HAND[] = {
    // 96 % of 58.1672 is 55.8405; (200 - 12) / 55.8405 = 3.3667 below 7.
    {200.0, 20.0, 96.0, 12.0, 3.6333},
    // 96 % of 59.1593 is 56.7930; 170 / 56.7930 = 2.9933.
    {182.0, 25.0, 96.0, 12.0, 4.0067},
    // The offset itself is pH 7 at any temperature.
    {12.0, 25.0, 96.0, 12.0, 7.0},
    {12.0, 10.0, 80.0, 12.0, 7.0},
    // 98 % of 60.1515 is 58.9485; (-150 + 5) / 58.9485 = -2.4598.
    {-150.0, 30.0, 98.0, -5.0, 9.4598},
    // An ideal electrode at 10 °C: 100 / 56.1830 = 1.7799.
    {-100.0, 10.0, 100.0, 0.0, 8.7799},
};

TEST(calibrated_ph, agrees_with_the_hand_calculation)
{
    for (const hand_case &c : HAND) {
        SCOPED_TRACE(testing::Message() << c.millivolts << " mV at " << c.celsius << " °C");
        EXPECT_NEAR(calibrated_ph(c.millivolts, c.celsius, {c.slope_percent, c.offset_mv}), c.ph, 0.0001);
    }
}

TEST(calibrated_ph, no_number_from_unusable_readings)
{
    const double unusable[][3] = {
        {NAN, 25.0, 96.0},      // no potential
        {100.0, NAN, 96.0},     // no temperature
        {100.0, 25.0, 0.0},     // a dead electrode
        {100.0, 25.0, -96.0},
        {100.0, -300.0, 96.0},  // below absolute zero
        {INFINITY, 25.0, 96.0},
    };
    for (const auto &u : unusable)
        EXPECT_TRUE(std::isnan(calibrated_ph(u[0], u[1], {u[2], 0.0}))) << u[0] << " " << u[1] << " " << u[2];
}

}  // namespace
