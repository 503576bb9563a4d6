// The simulated meter's physics and reply format. Expected values are
// worked out by hand or taken from tables (pKw of water 14.00 at 25 degrees
// and 13.62 at 37; Nernst slope 59.16 mV at 25, 58.17 at 20 and 61.54 mV
// at 37; the pH 10.01 buffer is 10.06 at 20 degrees).
#include "chemistry/ph_standards.h"
#include "meter_sim/meter_model.h"
#include "meter_sim/reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct titration_point {
    double base_ml;
    double celsius;
    double ph;
    double tolerance;
};

// 50 mL of 0.1 M acid, 0.1 M base.
const titration_point TITRATION_POINTS[] = {
    {0.0, 25.0, 1.0, 1e-6},            // [H+] = 0.1
    {25.0, 25.0, 1.4771, 1e-4},        // [H+] = 2.5 mmol / 75 mL
    {49.9, 25.0, 3.9996, 1e-3},        // [H+] = 0.01 mmol / 99.9 mL
    {50.0, 25.0, 7.00, 0.01},          // neutral: pKw / 2
    {50.0, 37.0, 6.81, 0.02},          // neutral is lower when warm
    {100.0, 25.0, 14.00 - 1.4771, 0.01},  // [OH-] = 5 mmol / 150 mL
};

TEST(meter_model, titration_curve)
{
    titration_setup setup;
    for (const titration_point &p : TITRATION_POINTS)
        EXPECT_NEAR(titration_ph(setup, p.base_ml, p.celsius), p.ph, p.tolerance)
            << p.base_ml << " mL at " << p.celsius;
}

TEST(meter_model, nernst_slope)
{
    EXPECT_NEAR(nernst_millivolts(7.0, 25.0), 0.0, 1e-9);
    EXPECT_NEAR(nernst_millivolts(8.0, 25.0), -59.16, 0.01);
    EXPECT_NEAR(nernst_millivolts(4.0, 25.0), 3 * 59.16, 0.03);
    EXPECT_NEAR(nernst_millivolts(8.0, 37.0), -61.54, 0.01);
}

TEST(meter_model, room_drifts_slowly_near_22_degrees)
{
    double before = room_celsius(0.0);
    double lowest = before, highest = before;
    for (double t = 1.0; t <= 1800.0; t += 1.0) {
        double now = room_celsius(t);
        EXPECT_LT(std::fabs(now - before), 0.02) << t;
        lowest = std::fmin(lowest, now);
        highest = std::fmax(highest, now);
        before = now;
    }
    EXPECT_GT(lowest, 20.0);
    EXPECT_LT(highest, 24.0);
    EXPECT_GT(highest - lowest, 1.0);  // it does drift
}

TEST(meter_model, values_follow_the_titration_and_repeat)
{
    titration_setup setup;
    setup.seconds_to_equivalence = 60.0;
    meter_values start = model_values(setup, 0.0, 0.0);
    meter_values past = model_values(setup, 119.0, 0.0);
    meter_values again = model_values(setup, 120.0, 0.0);
    EXPECT_NEAR(start.ph, 1.0, 1e-6);
    EXPECT_GT(past.ph, 12.0);
    EXPECT_NEAR(again.ph, 1.0, 1e-6);
    EXPECT_NEAR(start.millivolts, nernst_millivolts(start.ph, start.celsius), 1e-9);
}

// Acetic acid (pKa 4.76), 25 mL at 0.1 M, against 0.1 M base. At the
// start [H+] = sqrt(Ka C); at half equivalence pH = pKa (acetate and acid
// alike, [H+] negligible beside them); at equivalence 0.05 M acetate,
// pOH = (pKb - log 0.05) / 2; past it the excess base alone.
const titration_point WEAK_ACID_POINTS[] = {
    {0.0, 25.0, 2.88, 0.01},
    {12.5, 25.0, 4.76, 0.002},
    {25.0, 25.0, 8.73, 0.01},
    {30.0, 25.0, 14.00 - 2.0414, 0.01},  // [OH-] = 0.5 mmol / 55 mL
};

TEST(meter_model, weak_acid_curve)
{
    titration_setup setup;
    setup.acid_pka = {4.76};
    setup.acid_ml = 25.0;
    for (const titration_point &p : WEAK_ACID_POINTS)
        EXPECT_NEAR(titration_ph(setup, p.base_ml, p.celsius), p.ph, p.tolerance) << p.base_ml << " mL";
}

// A diprotic acid with far-apart pKa values: each half equivalence at its
// pKa, the first equivalence point at their mean.
TEST(meter_model, diprotic_acid_curve)
{
    titration_setup setup;
    setup.acid_pka = {4.0, 9.0};
    setup.acid_ml = 25.0;
    EXPECT_NEAR(titration_ph(setup, 12.5, 25.0), 4.0, 0.01);
    EXPECT_NEAR(titration_ph(setup, 25.0, 25.0), 6.5, 0.01);
    EXPECT_NEAR(titration_ph(setup, 37.5, 25.0), 9.0, 0.01);
}

TEST(meter_model, base_runs_in_at_the_rate_and_the_sample_renews)
{
    titration_setup setup;  // 50 mL of 0.1 M acid: equivalence at 50 mL
    setup.base_ml_per_minute = 6.0;
    EXPECT_NEAR(base_ml_at(setup, 10.0), 1.0, 1e-12);
    EXPECT_NEAR(base_ml_at(setup, 1010.0), 1.0, 1e-9);  // a fresh sample after 100 mL
    setup.base_ml_per_minute = 0.0;
    setup.seconds_to_equivalence = 60.0;
    EXPECT_NEAR(base_ml_at(setup, 30.0), 25.0, 1e-12);
    setup.acid_pka = {2.15, 7.20, 12.35};  // three protons: renewed after four equivalence volumes
    EXPECT_NEAR(base_ml_at(setup, 230.0), 191.666666667, 1e-6);
    EXPECT_NEAR(base_ml_at(setup, 250.0), 8.333333333, 1e-6);
}

TEST(meter_model, electrode_slope_and_offset)
{
    electrode_setup worn{95.0, 10.0};
    EXPECT_NEAR(electrode_millivolts(worn, 7.0, 25.0), 10.0, 1e-9);
    EXPECT_NEAR(electrode_millivolts(worn, 4.0, 25.0), 10.0 + 0.95 * 3 * 59.16, 0.03);
    // The meter shows the calibrated pH: the electrode shows in mV only.
    // The 10.01 carbonate standard is pH 10.062 at 20 °C.
    meter_values in_buffer = buffer_values(worn, 10.01, DEFAULT_BUFFER_SET.label_celsius, 20.0, 0.0);
    EXPECT_NEAR(in_buffer.ph, 10.062, 1e-9);
    EXPECT_NEAR(in_buffer.millivolts, 10.0 - 0.95 * 3.062 * 58.17, 0.02);
    EXPECT_EQ(in_buffer.celsius, 20.0);
}

TEST(meter_model, steady_room)
{
    titration_setup setup;
    setup.steady_celsius = 31.0;
    EXPECT_EQ(sample_celsius(setup, 0.0), 31.0);
    EXPECT_EQ(model_values(setup, 123.0, 0.0).celsius, 31.0);
}

struct field_case {
    double value;
    int width;
    char separator;
    const char *field;
};

const field_case FIELD_CASES[] = {
    {7.0123, 5, '.', "7.012"}, {12.3456, 5, '.', "12.35"}, {1.5, 5, '.', "1.500"},
    {-123.4, 4, '.', "-123"},  {59.2, 4, '.', "59.2"},     {5.0, 2, '.', " 5"},
    {25.0, 2, '.', "25"},      {123.0, 2, '.', "**"},      {7.0123, 5, ',', "7,012"},
    {-0.5, 4, '.', "-0.5"},
};

TEST(meter_reply, field_fits_its_width)
{
    for (const field_case &c : FIELD_CASES)
        EXPECT_EQ(format_field(c.value, c.width, c.separator), c.field) << c.value;
}

TEST(meter_reply, commands)
{
    EXPECT_EQ(command_quantity("?RD pH"), quantity::ph);
    EXPECT_EQ(command_quantity("?RD mV"), quantity::millivolts);
    EXPECT_EQ(command_quantity("?RD t"), quantity::celsius);
    EXPECT_EQ(command_quantity("?RD PH"), quantity::unknown);
    EXPECT_EQ(command_quantity("?RD t "), quantity::unknown);
    EXPECT_EQ(command_quantity("RD t"), quantity::unknown);
}

const meter_values SHOWN = {7.0123, -123.4, 22.4};

struct mode_case {
    meter_mode mode;
    quantity asked;
    const char *reply;
    reply_frame frame = {};
};

const reply_frame UNLABELLED = {frame_kind::none, "", ""};
const reply_frame FRAMED = {frame_kind::given, "R01:", "/ok"};

const mode_case MODE_CASES[] = {
    {meter_mode::model, quantity::ph, "pH= 7.012 pH\r\n"},
    {meter_mode::model, quantity::millivolts, "mV= -123 mV\r\n"},
    {meter_mode::model, quantity::celsius, "t = 22 C\r\n"},
    {meter_mode::fixed, quantity::ph, "pH= 7.012 pH\r\n"},
    {meter_mode::late, quantity::celsius, "t = 22 C\r\n"},
    {meter_mode::comma, quantity::ph, "pH= 7,012 pH\r\n"},
    {meter_mode::partial, quantity::ph, "pH= 7"},
    {meter_mode::partial, quantity::celsius, "t = 2"},
    {meter_mode::silent, quantity::ph, ""},
    {meter_mode::hangup, quantity::ph, ""},
    {meter_mode::model, quantity::unknown, ""},
    // Other framings keep the field at position 5 when the prefix is four
    // characters long; a partial reply still breaks off in the field.
    {meter_mode::model, quantity::ph, "    7.012\r\n", UNLABELLED},
    {meter_mode::model, quantity::celsius, "    22\r\n", UNLABELLED},
    {meter_mode::partial, quantity::millivolts, "    -", UNLABELLED},
    {meter_mode::model, quantity::millivolts, "R01:-123/ok\r\n", FRAMED},
    {meter_mode::ph_only, quantity::celsius, "R01:7.012/ok\r\n", FRAMED},
    {meter_mode::partial, quantity::ph, ">7", {frame_kind::given, ">", ""}},
};

TEST(meter_reply, by_mode)
{
    std::mt19937 noise;
    for (const mode_case &c : MODE_CASES)
        EXPECT_EQ(reply_for(c.asked, SHOWN, c.mode, noise, c.frame), c.reply) << static_cast<int>(c.mode);
}

TEST(meter_reply, long_reply_starts_like_the_normal_one)
{
    std::mt19937 noise;
    std::string normal = reply_for(quantity::ph, SHOWN, meter_mode::model, noise);
    std::string long_one = reply_for(quantity::ph, SHOWN, meter_mode::long_reply, noise);
    EXPECT_GT(long_one.size(), 16u);
    EXPECT_EQ(long_one.substr(0, 12), normal.substr(0, 12));
    EXPECT_EQ(long_one.substr(long_one.size() - 2), "\r\n");
}

TEST(meter_reply, garbage_field_holds_no_number)
{
    std::mt19937 noise;
    for (int i = 0; i < 200; i++) {
        std::string reply = reply_for(quantity::ph, SHOWN, meter_mode::garbage, noise);
        ASSERT_EQ(reply.substr(0, 4), "pH= ");
        for (char c : reply.substr(4, 5))
            EXPECT_EQ(std::string("0123456789+-.eE ").find(c), std::string::npos) << reply;
    }
}

}  // namespace
