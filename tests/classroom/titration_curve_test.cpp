// What the titration analysis reads off the curve besides the volumes: the
// pH at each equivalence point, against the simulated meter's exact model,
// read as a logger reads it at a steady rate.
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

}  // namespace
