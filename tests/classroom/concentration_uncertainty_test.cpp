// The concentration's uncertainty: the relative uncertainties of the
// point's volume, the titrant and the sample added in quadrature, and its
// words rounded up to the concentration's last digit.
#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// One row of input and expected result. The uncertainties are absolute, in the unit of their
// quantity, and NAN as an expected figure means the function must answer not-a-number.
struct propagation {
    const char *name;
    // The volumes in mL first, then their uncertainties in the same order.
    method_volumes volumes;
    double titrant_sd, sample_ml, sample_sd;
    int protons;
    // With {2, 1} the volume counted is the difference of the two points: 15.0 - 5.0 = 10.0 mL,
    // whose uncertainty is sqrt(0.03² + 0.04²) = 0.05 mL, or 5 per mille.
    point_choice use_point;  // {} for the point --protons gives
    double expected_molar, expected_sd;
};

// 0.1 mol/L titrant throughout; the volumes' uncertainties and those
// typed are chosen so that each share is a round relative figure.
const propagation PROPAGATIONS[] = {
    {"the volume's alone (nothing typed with ±)", {{10.0}, {0.02}}, 0.0, 10.0, 0.0, 1, {}, 0.1, 0.1 * 0.002},
    {"the titrant's alone", {{10.0}, {0.0}}, 0.0003, 10.0, 0.0, 1, {}, 0.1, 0.1 * 0.003},
    {"the sample's alone", {{10.0}, {0.0}}, 0.0, 25.0, 0.1, 1, {}, 0.04, 0.04 * 0.004},
    {"all three in quadrature (3, 4, 12 per mille)", {{10.0}, {0.03}}, 0.0004, 10.0, 0.12, 1, {}, 0.1, 0.1 * 0.013},
    {"two protons: the same relative figure", {{20.0}, {0.06}}, 0.0004, 20.0, 0.24, 2, {}, 0.05, 0.05 * 0.013},
    {"between two points: both volumes'", {{5.0, 15.0}, {0.03, 0.04}}, 0.0, 10.0, 0.0, 1, {2, 1}, 0.1, 0.1 * 0.005},
    {"a volume of unknown uncertainty", {{10.0}, {NAN}}, 0.0003, 10.0, 0.0, 1, {}, 0.1, NAN},
    {"no sample's volume: no concentration", {{10.0}, {0.02}}, 0.0003, NAN, 0.0, 1, {}, NAN, NAN},
};

// In the quadrature row 0.03/10, 0.0004/0.1 and 0.12/10 are 3, 4 and 12 per mille; sqrt(9 + 16 +
// 144) = 13, so 0.1 mol/L carries 0.0013.
TEST(concentration_uncertainty, propagates_each_source_and_their_quadrature_sum)
{
    for (const propagation &c : PROPAGATIONS) {
        analysis_request r;
        r.titrant_molar = 0.1;
        r.titrant_molar_sd = c.titrant_sd;
        r.sample_ml = c.sample_ml;
        r.sample_ml_sd = c.sample_sd;
        r.protons = c.protons;
        r.use_point = c.use_point;
        std::string problem;
        double molar = concentration_from(c.volumes.ml, r, &problem);
        double sd = concentration_uncertainty(c.volumes, r);
        // Not-a-number is near nothing, itself included, so EXPECT_NEAR could not check these
        // rows.
        if (std::isnan(c.expected_molar))
            EXPECT_TRUE(std::isnan(molar)) << c.name;
        else
            EXPECT_NEAR(molar, c.expected_molar, 1e-12) << c.name;
        // Tested apart from the concentration, since a volume of unknown uncertainty still gives a
        // concentration. The tolerance is relative because the expected figures differ in size.
        if (std::isnan(c.expected_sd))
            EXPECT_TRUE(std::isnan(sd)) << c.name << ": " << sd;
        else
            EXPECT_NEAR(sd, c.expected_sd, c.expected_sd * 1e-9) << c.name;
    }
}

struct rounding {
    double molar, sd;
    const char *shown;
};

// Four significant digits as before; the uncertainty rounded up to the
// last of them, never to ± 0.
const rounding ROUNDINGS[] = {
    {0.10002, 0.000214, "0.1000 ± 0.0003 mol/L"},
    {0.0999996, 0.00001, "0.1000 ± 0.0001 mol/L"},
    {1.2346, 0.0123, "1.235 ± 0.013 mol/L"},
    {0.0123456, 0.0000200001, "0.01235 ± 0.00003 mol/L"},
    {0.0123456, 0.00002, "0.01235 ± 0.00002 mol/L"},
    {0.10002, NAN, "0.1000 mol/L"},
};

// The phrase is sought anywhere in the report. With no uncertainty set for titrant or sample,
// those two must appear without ±.
TEST(concentration_uncertainty, words_round_the_uncertainty_up_to_the_last_digit)
{
    for (const rounding &c : ROUNDINGS) {
        titration_report r;
        r.equivalence_ml = {10.0};
        r.equivalence_ph = {8.8};
        r.analyte_molar = c.molar;
        r.analyte_molar_sd = c.sd;
        analysis_request a;
        a.sample_ml = 10.0;
        a.titrant_molar = 0.1;
        std::string words = report_words(r, a);
        EXPECT_NE(words.find("Concentration of the analyte: " + std::string(c.shown) + " (point 1, 10.00 mL of "
                             "0.1000 mol/L titrant for 10.00 mL of sample"),
                  std::string::npos) << words;
    }
    // Typed uncertainties appear beside their own quantities, each at that quantity's decimals:
    // 0.015 mL goes up to 0.02, and 0.0002 mol/L stays.
    titration_report r;
    r.equivalence_ml = {10.0};
    r.equivalence_ph = {8.8};
    r.analyte_molar = 0.1;
    r.analyte_molar_sd = 0.0003;
    analysis_request a;
    a.sample_ml = 10.0;
    a.sample_ml_sd = 0.015;
    a.titrant_molar = 0.1;
    a.titrant_molar_sd = 0.0002;
    EXPECT_NE(report_words(r, a).find("10.00 mL of 0.1000 ± 0.0002 mol/L titrant for 10.00 ± 0.02 mL of sample"),
              std::string::npos) << report_words(r, a);
}

}  // namespace
