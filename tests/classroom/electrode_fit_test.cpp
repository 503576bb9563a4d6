// The electrode check against the simulated meter's electrode in buffers,
// with the meter's display rounding (mV to the 4-character field,
// temperature to whole degrees); the buffer tables against the published
// values.
#include "chemistry/chemistry.h"
#include "meter_readings.h"


#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const double BUFFERS[] = {4.01, 7.00, 10.01};
const buffer_set &LABELS_AT_25 = DEFAULT_BUFFER_SET;
const double AT_25 = LABELS_AT_25.label_celsius;

// The electrode in each buffer as the tool reads it: the temperature once,
// then the potential three times, averaged.
std::vector<buffer_reading> buffer_readings(const electrode_setup &electrode, const std::vector<double> &buffers,
                                            double celsius, std::mt19937 &generator)
{
    std::normal_distribution<double> noise(0.0, titration_setup().noise_ph);
    std::vector<buffer_reading> readings;
    for (double nominal : buffers) {
        double sum = 0.0;
        for (int i = 0; i < 3; i++)
            sum += shown(buffer_values(electrode, nominal, AT_25, celsius, noise(generator)).millivolts, 4);
        readings.push_back({nominal, sum / 3.0, shown(celsius, 2)});
    }
    return readings;
}

struct buffer_set_case {
    std::vector<double> buffers;
    // The display shows whole mV and whole degrees: over the 6 pH of three
    // buffers a rounded mV moves the slope by up to 0.3 points, a rounded
    // degree by up to 0.2; over the 3 pH of two buffers the mV count twice.
    double slope_tolerance;
};

const buffer_set_case BUFFER_LISTS[] = {
    {{4.01, 7.00, 10.01}, 0.5},
    {{4.01, 7.00}, 1.0},
    {{7.00, 10.01}, 1.0},
};

TEST(electrode_fit, reports_the_simulated_electrodes_slope)
{
    const double slopes[] = {85.0, 92.5, 96.0, 100.0, 103.0};
    const double offsets[] = {-40.0, -7.5, 0.0, 12.0, 33.0};
    // Room temperatures, most of them between the display's whole degrees.
    const double temperatures[] = {10.0, 15.3, 20.0, 22.4, 25.0, 28.6, 34.5};
    std::mt19937 generator(7);
    for (const buffer_set_case &set : BUFFER_LISTS) {
        double worst_slope = 0.0, worst_offset = 0.0;
        for (double slope : slopes)
            for (double offset : offsets)
                for (double celsius : temperatures) {
                    electrode_setup electrode{slope, offset};
                    electrode_health health =
                        fit_electrode(buffer_readings(electrode, set.buffers, celsius, generator), LABELS_AT_25);
                    EXPECT_NEAR(health.slope_percent, slope, set.slope_tolerance)
                        << set.buffers.size() << " buffers, " << slope << " % " << offset << " mV " << celsius;
                    EXPECT_NEAR(health.offset_mv, offset, 1.5)
                        << set.buffers.size() << " buffers, " << slope << " % " << offset << " mV " << celsius;
                    worst_slope = std::fmax(worst_slope, std::fabs(health.slope_percent - slope));
                    worst_offset = std::fmax(worst_offset, std::fabs(health.offset_mv - offset));
                }
        printf("measured, buffers %.2f to %.2f (%zu): slope within %.3f percentage points, offset within %.2f mV\n",
               set.buffers.front(), set.buffers.back(), set.buffers.size(), worst_slope, worst_offset);
    }
}

// Without the buffers' own temperature dependence the slope at 10 °C would
// be off by about 2 %: an exact electrode must come out exact.
TEST(electrode_fit, takes_each_buffer_at_its_temperature)
{
    electrode_setup electrode{97.0, 5.0};
    std::vector<buffer_reading> readings;
    const double temperatures[] = {10.0, 12.5, 14.0};
    for (int i = 0; i < 3; i++) {
        meter_values v = buffer_values(electrode, BUFFERS[i], AT_25, temperatures[i], 0.0);
        readings.push_back({BUFFERS[i], v.millivolts, temperatures[i]});
    }
    electrode_health health = fit_electrode(readings, LABELS_AT_25);
    EXPECT_NEAR(health.slope_percent, 97.0, 1e-9);
    EXPECT_NEAR(health.offset_mv, 5.0, 1e-9);
    EXPECT_NEAR(health.mean_celsius, 12.1666667, 1e-6);
    EXPECT_NEAR(health.slope_mv, -0.97 * nernst_slope_mv(health.mean_celsius), 1e-9);
}

struct verdict_case {
    double slope_percent, offset_mv;
    electrode_verdict verdict;
};

TEST(electrode_fit, verdict_bands)
{
    const verdict_case cases[] = {
        {97.0, 10.0, electrode_verdict::good},    {95.0, -30.0, electrode_verdict::good},
        {105.0, 30.0, electrode_verdict::good},   {103.2, 0.0, electrode_verdict::good},
        {94.9, 0.0, electrode_verdict::usable},   {90.0, -30.0, electrode_verdict::usable},
        {97.0, 30.5, electrode_verdict::usable},  {92.0, -45.0, electrode_verdict::usable},
        {100.0, 60.0, electrode_verdict::usable}, {100.0, -60.5, electrode_verdict::poor},
        {92.0, 61.0, electrode_verdict::poor},
        {89.9, 0.0, electrode_verdict::poor},     {105.5, 0.0, electrode_verdict::poor},
        {-96.0, 0.0, electrode_verdict::poor},  // buffers taken in the wrong order
    };
    for (const verdict_case &c : cases)
        EXPECT_EQ(verdict_for(c.slope_percent, c.offset_mv), c.verdict) << c.slope_percent << " % " << c.offset_mv;
}

// A perfect electrode in technical buffers at 10 °C: their own temperature
// course taken, the slope is 100 %, not the 103 % of taking them at 25 °C.
TEST(electrode_fit, technical_buffers_are_corrected_too)
{
    const std::vector<std::vector<double>> sets = {{4.00, 7.00, 10.00}, {4.00, 7.01, 9.21}, {7.00, 9.00, 12.45}};
    for (const std::vector<double> &set : sets) {
        std::vector<buffer_reading> readings;
        for (double nominal : set) {
            double ph = buffer_ph(nominal, 10.0, AT_25);
            EXPECT_NE(ph, nominal) << nominal << " at 10 °C";
            readings.push_back({nominal, nernst_millivolts(ph, 10.0), 10.0});
        }
        EXPECT_NEAR(fit_electrode(readings, LABELS_AT_25).slope_percent, 100.0, 1e-6) << set[0] << ", " << set[1];
    }
}

// Technical buffers labelled at 20 °C, as many European ones are: with
// their set a perfect electrode is 100 %; taken as labelled at 25 °C it
// would seem some 99 %. Primary standards are named at 25 °C in either set.
TEST(electrode_fit, technical_labels_hold_at_their_sets_temperature)
{
    const buffer_set &at_20 = buffer_set_named("20");
    ASSERT_EQ(at_20.label_celsius, 20.0);
    EXPECT_NEAR(buffer_ph(7.00, 20.0, 20.0), 7.00, 1e-9);
    EXPECT_NEAR(buffer_ph(7.00, 25.0, 20.0), 6.98, 1e-9);
    EXPECT_NEAR(buffer_ph(4.01, 20.0, 20.0), buffer_ph(4.01, 20.0, AT_25), 1e-12);
    EXPECT_TRUE(is_technical_buffer(9.00));
    EXPECT_FALSE(is_technical_buffer(9.18));
    struct {
        const buffer_set &taken;
        bool right;
    } cases[] = {{at_20, true}, {LABELS_AT_25, false}};
    for (const auto &c : cases) {
        std::vector<buffer_reading> readings;
        for (double nominal : {4.00, 7.00, 10.00}) {
            meter_values v = buffer_values(electrode_setup{}, nominal, at_20.label_celsius, 25.0, 0.0);
            readings.push_back({nominal, v.millivolts, 25.0});
        }
        electrode_health health = fit_electrode(readings, c.taken);
        if (c.right)
            EXPECT_NEAR(health.slope_percent, 100.0, 1e-6);
        else
            EXPECT_GT(std::fabs(health.slope_percent - 100.0), 0.5) << "taken as labelled at 25 °C";
        std::string words = health_words(readings, health, c.taken);
        EXPECT_EQ(words.rfind(std::string("Buffer set ") + c.taken.name + ": ", 0), 0u) << words;
    }
    EXPECT_STREQ(buffer_set_named("no such set").name, DEFAULT_BUFFER_SET.name);
}

TEST(electrode_fit, words_give_each_buffer_and_the_verdict)
{
    std::vector<buffer_reading> readings = {{4.01, 180.0, 20.0}, {7.00, 10.8, 20.0}, {5.50, 95.0, 20.0}};
    std::string words = health_words(readings, fit_electrode(readings, LABELS_AT_25), LABELS_AT_25);
    for (const char *phrase : {"Buffer set 25: technical buffers' labels at 25 °C, primary standards' at 25 °C.\n",
                               "Buffer pH 4.01 at 20.0 °C (pH 4.00 there): +180.0 mV", "(pH 7.02 there)",
                               "pH 5.50 at 20.0 °C (not in the tables", "% of the Nernst slope", "mV at pH 7",
                               "Electrode: "})
        EXPECT_NE(words.find(phrase), std::string::npos) << phrase << " in\n" << words;
}

struct table_case {
    double nominal, celsius, ph;
};

// The published values (IUPAC 2002, NIST, DIN 19266) at the temperatures
// they are published for, and between two of them; the technical 7.00
// buffer's as printed with it; a buffer in no table keeps its label.
TEST(ph_standards, buffers_at_their_temperature)
{
    const table_case cases[] = {
        {1.68, 0.0, 1.666},   {1.68, 25.0, 1.679},  {1.68, 50.0, 1.707},  {4.01, 0.0, 4.000},
        {4.01, 10.0, 3.997},  {4.01, 25.0, 4.005},  {4.01, 40.0, 4.027},  {6.86, 0.0, 6.984},
        {3.557, 25.0, 3.557}, {3.557, 40.0, 3.547}, {3.557, 10.0, 3.557}, {3.776, 0.0, 3.863},
        {3.776, 25.0, 3.776}, {3.776, 50.0, 3.749}, {3.56, 30.0, 3.552},  {3.78, 20.0, 3.788},
        {6.86, 25.0, 6.865},  {6.86, 50.0, 6.833},  {7.41, 10.0, 7.472},  {7.41, 25.0, 7.413},
        {9.18, 20.0, 9.225},  {9.18, 25.0, 9.180},  {9.18, 45.0, 9.038},  {10.01, 0.0, 10.317},
        {10.01, 25.0, 10.012}, {10.01, 30.0, 9.966}, {12.45, 20.0, 12.627}, {12.45, 25.0, 12.454},
        {12.45, 50.0, 11.705}, {10.01, 22.5, 10.037}, {7.00, 0.0, 7.12},    {7.00, 10.0, 7.06},
        {7.00, 20.0, 7.02},   {7.00, 25.0, 7.00},   {7.00, 50.0, 6.97},   {7.00, 60.0, 6.97},
        {10.01, -5.0, 10.317}, {5.50, 10.0, 5.50},
    };
    for (const table_case &c : cases)
        EXPECT_NEAR(buffer_ph(c.nominal, c.celsius, AT_25), c.ph, 1e-9) << c.nominal << " at " << c.celsius;
}

// Every buffer label in common use is tabled, at its own value at 25 °C.
TEST(ph_standards, every_common_buffer_is_tabled)
{
    const double labels[] = {1.68, 3.557, 3.776, 4.00, 4.01, 6.86, 7.00, 7.01, 7.41, 9.00, 9.18, 9.21, 10.00, 10.01, 12.45};
    std::vector<double> tabled = tabled_buffers();
    ASSERT_EQ(tabled.size(), sizeof labels / sizeof labels[0]);
    for (size_t i = 0; i < tabled.size(); i++) {
        EXPECT_DOUBLE_EQ(tabled[i], labels[i]);
        EXPECT_TRUE(buffer_in_tables(labels[i])) << labels[i];
        EXPECT_NEAR(buffer_ph(labels[i], 25.0, AT_25), labels[i], 0.005) << labels[i];  // labels round to 0.01
    }
    for (double other : {7.5, 4.05, 9.1, 0.0, 14.0})
        EXPECT_FALSE(buffer_in_tables(other)) << other;
}

TEST(ph_standards, nernst_slope)
{
    EXPECT_NEAR(nernst_slope_mv(25.0), 59.16, 0.005);
    EXPECT_NEAR(nernst_slope_mv(0.0), 54.20, 0.005);
    EXPECT_NEAR(nernst_slope_mv(37.0), 61.54, 0.005);
}

}  // namespace
