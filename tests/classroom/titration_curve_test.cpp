// What the titration analysis reads off the whole curve: the pH at each
// equivalence point, and the protons of a polyprotic acid or base whether
// or not each shows a jump, against the simulated meter's exact model read
// with its noise.
#include "meter_readings.h"

#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr unsigned SEEDS = 4;

struct equivalence_ph_case {
    const char *name;
    std::vector<double> pka;  // empty: strong
    bool base;
    double step_ml;           // a reading a second at this many mL a minute, / 60
    double noise_ph;
    bool amounts_given;
};

// 25 mL of 0.1 M sample and 0.1 M titrant: a reading every second at
// 6.6 and at 30 mL a minute.
const equivalence_ph_case EQUIVALENCE_PH_CASES[] = {
    {"acetic acid at 6.6 mL/min", {4.76}, false, 6.6 / 60.0, 0.005, true},
    {"acetic acid at 30 mL/min", {4.76}, false, 30.0 / 60.0, 0.005, true},
    {"acetic acid at 30 mL/min, nothing given", {4.76}, false, 30.0 / 60.0, 0.01, false},
    {"acetic acid by hand, 2 mL steps", {4.76}, false, 2.0, 0.02, true},
    {"ammonia at 30 mL/min", {9.25}, true, 30.0 / 60.0, 0.005, true},
    {"hydrochloric acid at 6.6 mL/min", {}, false, 6.6 / 60.0, 0.005, true},
};

TEST(titration_curve, equivalence_ph_is_the_solutions_at_the_point)
{
    for (const equivalence_ph_case &c : EQUIVALENCE_PH_CASES) {
        titration_setup s;
        s.acid_pka = c.pka;
        s.base_in_beaker = c.base;
        s.acid_ml = 25.0;
        s.noise_ph = c.noise_ph;
        double truth = titration_ph(s, first_equivalence_ml(s), 22.0);
        analysis_request request;
        request.celsius = 22.0;
        if (c.amounts_given) {
            request.sample_ml = 25.0;
            request.titrant_molar = 0.1;
        }
        for (unsigned seed = 0; seed < SEEDS; seed++) {
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            titration_report r = analyse_report(titration_readings(s, 0.0, c.step_ml, 40.0, seed), request);
            ASSERT_EQ(r.equivalence_ph.size(), 1u) << where;
            EXPECT_NEAR(r.equivalence_ph[0], truth, 0.1) << where << " (" << method_name(r.used) << ")";
        }
    }
}

// Phosphoric acid shows two of its three points: the fit takes the third
// proton all the same (told of it, or finding the curve asks for it), so
// that its points and their uncertainties hold. Without it the model bends
// the second buffer to make up for the proton, and its points lie outside
// their stated uncertainty.
TEST(titration_curve, the_fit_takes_protons_that_show_no_point)
{
    titration_setup s;
    s.acid_pka = {2.15, 7.20, 12.35};
    s.acid_ml = 25.0;
    s.noise_ph = 0.01;
    for (int protons : {1, 3}) {
        size_t covered = 0, points = 0;
        for (unsigned seed = 0; seed < SEEDS; seed++) {
            analysis_request request;
            request.sample_ml = 25.0;
            request.titrant_molar = 0.1;
            request.celsius = 22.0;
            request.protons = protons;
            std::string where = std::to_string(protons) + " protons asked, seed " + std::to_string(seed);
            titration_report r = analyse_report(irregular_readings(s, 0.5, 0.3, 70.0, seed), request);
            ASSERT_EQ(r.derivative.equivalences.size(), 2u) << where;
            ASSERT_TRUE(r.fit_agrees) << where;
            EXPECT_EQ(r.fit.model.pka.size(), 3u) << where;
            for (size_t i = 0; i < 2; i++, points++)
                covered += std::fabs(r.by_fit.ml[i] - 25.0 * static_cast<double>(i + 1)) <= 2.0 * r.by_fit.sd[i];
        }
        EXPECT_GE(covered, points - 1) << protons << " protons asked: the fit's points within 2u";
    }
}

// Sodium carbonate read every 2 mL: both its points, the first between two
// buffers, the second a jump of 2.6 pH within one step whose spread the
// coarse readings share between its two sides.
TEST(titration_curve, carbonate_read_every_two_ml_gives_both_points)
{
    titration_setup s;
    s.acid_pka = {6.35, 10.33};
    s.base_in_beaker = true;
    s.acid_molar = 0.05;
    s.acid_ml = 25.0;
    s.noise_ph = 0.01;
    for (unsigned seed = 0; seed < 3 * SEEDS; seed++) {
        std::string where = "seed " + std::to_string(seed);
        titration_report r = analyse_report(titration_readings(s, 0.0, 2.0, 40.0, seed), analysis_request());
        ASSERT_EQ(r.equivalence_ml.size(), 2u) << where;
        EXPECT_EQ(r.derivative.direction, titration_direction::falling) << where;
        EXPECT_NEAR(r.equivalence_ml[0], 12.5, 1.0) << where;
        EXPECT_NEAR(r.equivalence_ml[1], 25.0, 1.0) << where;
    }
}

}  // namespace
