// The best estimate among the derivative, the Gran plots and the fit,
// chosen by what each was told and how densely the jump was read, against
// the simulated meter's model: never far behind the derivative on dense
// readings, whatever the chemist gave; close on sparse ones.
#include "coverage_runs.h"
#include "meter_readings.h"

#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct given {
    const char *name;
    bool sample, titrant, celsius;
};

const given GIVEN[] = {
    {"nothing", false, false, false},
    {"the sample's volume", true, false, true},
    {"the titrant's concentration", false, true, true},
    {"both", true, true, true},
};

analysis_request request_of(const coverage_class &c, double sample_ml, const given &g)
{
    analysis_request r;
    r.sample_ml = g.sample ? sample_ml : NAN;
    r.titrant_molar = g.titrant ? c.titrant_molar : NAN;
    r.celsius = g.celsius ? 22.0 : NAN;  // the readings are made at 22 °C
    return r;
}

// The worst share by which a method's points miss the true ones, each the
// nearest whole number of first volumes; 1 where a point is missing.
double worst_share(const std::vector<double> &ml, double first_ml, size_t expected)
{
    if (ml.size() < expected)
        return 1.0;
    double worst = 0.0;
    for (double v : ml) {
        double truth = first_ml * std::max(1.0, std::round(v / first_ml));
        worst = std::max(worst, std::isfinite(v) ? std::fabs(v - truth) / truth : 1.0);
    }
    return worst;
}

size_t points_shown(const coverage_class &c)
{
    return c.pka.size() > 1 ? 2 : 1;  // phosphoric acid's third point lies beyond any curve
}

// Dense, clean readings (a logger's 0.1 mL steps): within 0.05 % whatever
// was given, for samples of 25 and 10 mL (where the fit, guessing the
// dilution or the temperature, drifts furthest).
TEST(titration_choice, dense_readings_give_the_point_within_0_05_percent_whatever_is_given)
{
    for (const coverage_class &c : coverage_classes())
        for (double sample_ml : {25.0, 10.0})
            for (const given &g : GIVEN)
                for (unsigned seed = 0; seed < 1; seed++) {
                    titration_setup s = setup_of(c, sample_ml, 0.002);
                    double last_ml = c.last_ml * sample_ml / COVERAGE_SAMPLE_ML;
                    titration_report r = analyse_report(titration_readings(s, 0.0, 0.1, last_ml, seed),
                                                        request_of(c, sample_ml, g));
                    std::string where = std::string(c.name) + ", " + std::to_string(sample_ml) + " mL, given " +
                                        g.name + ", seed " + std::to_string(seed) + ", best by " + method_name(r.used);
                    EXPECT_LE(worst_share(r.equivalence_ml, first_equivalence_ml(s), points_shown(c)), 0.0005) << where;
                }
}

// Sparse readings by hand (0.5 to 2 mL steps, irregular, noisy), the
// amounts given: within 0.3 %.
TEST(titration_choice, sparse_readings_give_the_point_within_0_3_percent)
{
    for (const coverage_class &c : coverage_classes())
        for (double step : COVERAGE_STEPS_ML)
            for (unsigned seed = 0; seed < 3; seed++) {
                titration_setup s = setup_of(c, COVERAGE_SAMPLE_ML, 0.01);
                titration_report r = analyse_report(irregular_readings(s, step, COVERAGE_JITTER, c.last_ml, seed),
                                                    request_of(c, COVERAGE_SAMPLE_ML, GIVEN[3]));
                std::string where = std::string(c.name) + ", " + std::to_string(step) + " mL steps, seed " +
                                    std::to_string(seed) + ", best by " + method_name(r.used);
                EXPECT_LE(worst_share(r.equivalence_ml, first_equivalence_ml(s), points_shown(c)), 0.003) << where;
            }
}

// Told the titrant's concentration as well as the sample's volume, the fit
// is at least as close as told the volume alone (the temperature not
// given, so that it cannot take up a wrong pKw in a titrant it fits).
TEST(titration_choice, the_fit_told_more_is_at_least_as_close)
{
    for (const coverage_class &c : coverage_classes()) {
        titration_setup s = setup_of(c, 10.0, 0.002);
        std::vector<titration_point> points = titration_readings(s, 0.0, 0.1, c.last_ml * 0.4, 1);
        given sample_only = {"", true, false, false}, both = {"", true, true, false};
        titration_report less = analyse_report(points, request_of(c, 10.0, sample_only));
        titration_report more = analyse_report(points, request_of(c, 10.0, both));
        double truth = first_equivalence_ml(s);
        ASSERT_TRUE(more.fit_agrees) << c.name;
        double off_less = less.fit_agrees ? std::fabs(less.by_fit.ml[0] - truth) : INFINITY;
        EXPECT_LE(std::fabs(more.by_fit.ml[0] - truth), off_less + 1e-4 * truth) << c.name;
    }
}

// An electrode at 85 % of the Nernst slope, taken as perfect, bends the
// Gran function: its line crosses zero 0.4 mL before the jump read every
// 0.2 mL. No Gran volume, and the best estimate stays at the jump.
TEST(titration_choice, a_gran_line_that_misses_the_jump_is_none)
{
    titration_setup s;
    s.acid_pka = {4.76};
    s.acid_ml = COVERAGE_SAMPLE_ML;
    s.noise_ph = 0.0;
    std::vector<titration_point> points = titration_readings(s, 0.0, 0.2, 35.0, 1);
    for (titration_point &p : points)
        p.ph = shown(7.0 + 0.85 * (p.ph - 7.0), 5);
    analysis_request request;
    request.sample_ml = COVERAGE_SAMPLE_ML;
    request.titrant_molar = 0.1;
    titration_report r = analyse_report(points, request);
    ASSERT_EQ(r.by_gran.ml.size(), 1u);
    EXPECT_TRUE(std::isnan(r.by_gran.ml[0])) << r.by_gran.ml[0];
    ASSERT_EQ(r.equivalence_ml.size(), 1u);
    EXPECT_NEAR(r.equivalence_ml[0], 25.0, 25.0 * 0.001) << method_name(r.used);
}

}  // namespace
