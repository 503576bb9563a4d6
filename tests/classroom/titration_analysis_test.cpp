// The titration analysis against the simulated meter's exact charge-balance
// model, read with its noise and its display's rounding. Expected volumes
// follow from the amounts (acid mol = base mol at each equivalence point);
// expected pKa values are the model's own.
#include "meter_readings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr unsigned SEEDS = 40;

struct expected_point {
    double ml;
    double pka;  // NaN: the pH at half equivalence is no pKa here (not checked)
};

struct accuracy_case {
    const char *name;
    std::vector<double> pka;  // empty: a strong acid
    double acid_ml;
    double noise_ph;
    double first_ml, step_ml, last_ml;
    std::vector<expected_point> expected;
    double ml_tolerance_percent;
    double pka_tolerance;
};

// 0.1 M acid, 0.1 M base throughout.
const accuracy_case ACCURACY_CASES[] = {
    // The class's titration: acetic acid read every 0.1 mL.
    {"weak acid, 0.1 mL steps", {4.76}, 25.0, 0.002, 0.0, 0.1, 35.0, {{25.0, 4.76}}, 0.5, 0.05},
    // Equivalence midway between two readings: found there, not at either.
    {"weak acid, equivalence between readings", {4.76}, 25.0, 0.002, 0.05, 0.1, 35.0, {{25.0, 4.76}}, 0.08, 0.05},
    {"weak acid, stopped 0.5 mL past equivalence", {4.76}, 25.0, 0.002, 0.0, 0.1, 25.5, {{25.0, 4.76}}, 0.5, 0.05},
    {"weak acid, by hand every 0.5 mL", {4.76}, 25.0, 0.002, 0.0, 0.5, 35.0, {{25.0, 4.76}}, 0.5, 0.05},
    {"weak acid, by hand every mL, stopped 3 mL past", {4.76}, 25.0, 0.002, 0.0, 1.0, 28.0, {{25.0, 4.76}}, 0.5, 0.05},
    {"weak acid, noisy electrode, dense readings", {4.76}, 25.0, 0.01, 0.0, 0.02, 35.0, {{25.0, 4.76}}, 0.5, 0.05},
    {"strong acid, by hand every 0.5 mL", {}, 50.0, 0.002, 0.0, 0.5, 70.0, {{50.0, NAN}}, 0.5, 0.0},
    {"strong acid, very noisy electrode", {}, 50.0, 0.03, 0.0, 0.1, 70.0, {{50.0, NAN}}, 0.5, 0.0},
    // Phosphoric acid: its third proton shows no equivalence point in water.
    {"phosphoric acid, two of three points", {2.15, 7.20, 12.35}, 25.0, 0.002, 0.0, 0.1, 70.0,
     {{25.0, NAN}, {50.0, 7.20}}, 0.5, 0.05},
};

struct worst_errors {
    double ml_percent = 0.0;
    double pka = 0.0;
};

void check_titration(const accuracy_case &c, unsigned seed, worst_errors *worst)
{
    titration_setup setup;
    setup.acid_pka = c.pka;
    setup.acid_ml = c.acid_ml;
    setup.noise_ph = c.noise_ph;
    std::vector<titration_point> points = titration_readings(setup, c.first_ml, c.step_ml, c.last_ml, seed);
    titration_summary s = analyse_titration(points, {NAN, NAN});
    ASSERT_EQ(s.equivalences.size(), c.expected.size()) << c.name << ", seed " << seed;
    for (size_t i = 0; i < c.expected.size(); i++) {
        const equivalence_point &found = s.equivalences[i];
        const expected_point &want = c.expected[i];
        double ml_percent = 100.0 * (found.ml - want.ml) / want.ml;
        EXPECT_LE(std::fabs(ml_percent), c.ml_tolerance_percent) << c.name << ", seed " << seed;
        worst->ml_percent = std::fmax(worst->ml_percent, std::fabs(ml_percent));
        if (std::isnan(want.pka))
            continue;
        EXPECT_TRUE(found.buffer_region) << c.name << ", seed " << seed;
        EXPECT_NEAR(found.half_ph, want.pka, c.pka_tolerance) << c.name << ", seed " << seed;
        worst->pka = std::fmax(worst->pka, std::fabs(found.half_ph - want.pka));
    }
}

TEST(titration_analysis, finds_the_models_equivalence_points_and_pka)
{
    for (const accuracy_case &c : ACCURACY_CASES) {
        worst_errors worst;
        for (unsigned seed = 0; seed < SEEDS; seed++)
            check_titration(c, seed, &worst);
        printf("measured, %s: equivalence volume within %.3f %%, pKa within %.3f (%u runs)\n", c.name,
               worst.ml_percent, worst.pka, SEEDS);
    }
}

TEST(titration_analysis, strong_acid_shows_no_buffer_region)
{
    titration_setup setup;  // 50 mL of 0.1 M strong acid
    titration_summary s = analyse_titration(titration_readings(setup, 0.0, 0.1, 70.0, 1), {NAN, NAN});
    ASSERT_EQ(s.equivalences.size(), 1u);
    EXPECT_FALSE(s.equivalences[0].buffer_region);
    EXPECT_NEAR(s.equivalences[0].ph, 7.0, 0.5);
}

// Curves without an equivalence point, and noise on them: nothing found.
struct flat_case {
    const char *name;
    double start_ph, end_ph;  // a straight line between them over 20 mL
    double noise_ph;
};

const flat_case FLAT_CASES[] = {
    {"a buffer, still", 7.0, 7.0, 0.002},
    {"a buffer, noisy electrode", 7.0, 7.0, 0.03},
    {"a slow drift", 3.0, 5.0, 0.01},
    {"high pH, two decimals on the display", 11.0, 11.5, 0.002},
};

TEST(titration_analysis, noise_makes_no_equivalence_point)
{
    for (const flat_case &c : FLAT_CASES) {
        for (unsigned seed = 0; seed < SEEDS; seed++) {
            std::mt19937 generator(seed);
            std::normal_distribution<double> noise(0.0, c.noise_ph);
            std::vector<titration_point> points;
            for (int i = 0; i <= 200; i++) {
                double ph = c.start_ph + (c.end_ph - c.start_ph) * i / 200.0;
                points.push_back({0.1 * i, shown(ph + noise(generator), 5)});
            }
            EXPECT_TRUE(analyse_titration(points, {NAN, NAN}).equivalences.empty()) << c.name << ", seed " << seed;
        }
    }
}

TEST(titration_analysis, too_few_readings_give_no_equivalence_point)
{
    EXPECT_TRUE(analyse_titration({}, {NAN, NAN}).equivalences.empty());
    EXPECT_TRUE(analyse_titration({{0.0, 3.0}, {1.0, 11.0}}, {NAN, NAN}).equivalences.empty());
    titration_summary three = analyse_titration({{0.0, 3.0}, {1.0, 7.0}, {2.0, 11.0}}, {25.0, 0.1});
    EXPECT_TRUE(three.equivalences.empty());
    EXPECT_TRUE(std::isnan(three.analyte_molar));
    EXPECT_EQ(three.points, 3u);
}

TEST(titration_analysis, prepared_points_are_ordered_and_one_per_volume)
{
    std::vector<titration_point> prepared =
        prepared_points({{2.0, 5.0}, {1.0, 4.0}, {NAN, 3.0}, {2.0, 6.0}, {0.0, INFINITY}, {0.0, 3.0}});
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0].ml, 0.0);
    EXPECT_EQ(prepared[0].ph, 3.0);
    EXPECT_EQ(prepared[1].ml, 1.0);
    EXPECT_EQ(prepared[2].ml, 2.0);
    EXPECT_EQ(prepared[2].ph, 5.5);  // the two readings at 2 mL, averaged
}

TEST(titration_analysis, readings_out_of_order_give_the_same_answer)
{
    titration_setup setup;
    setup.acid_pka = {4.76};
    setup.acid_ml = 25.0;
    std::vector<titration_point> points = titration_readings(setup, 0.0, 0.5, 35.0, 3);
    titration_summary in_order = analyse_titration(points, {NAN, NAN});
    std::reverse(points.begin(), points.end());
    titration_summary reversed = analyse_titration(points, {NAN, NAN});
    ASSERT_EQ(in_order.equivalences.size(), 1u);
    ASSERT_EQ(reversed.equivalences.size(), 1u);
    EXPECT_EQ(in_order.equivalences[0].ml, reversed.equivalences[0].ml);
}

struct molar_case {
    double sample_ml, titrant_molar;
    double expected;  // NaN: not computable
};

TEST(titration_analysis, analyte_concentration_from_the_first_point)
{
    std::vector<equivalence_point> found = {{12.5, 8.7, 1.0, 6.25, 4.7, true}, {25.0, 9.7, 1.0, 18.75, 7.2, true}};
    const molar_case cases[] = {
        {25.0, 0.1, 0.05}, {10.0, 0.2, 0.25}, {NAN, 0.1, NAN}, {25.0, NAN, NAN}, {0.0, 0.1, NAN},
    };
    for (const molar_case &c : cases) {
        double molar = analyte_molar(found, {c.sample_ml, c.titrant_molar});
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(molar)) << c.sample_ml << " " << c.titrant_molar;
        else
            EXPECT_DOUBLE_EQ(molar, c.expected);
    }
    EXPECT_TRUE(std::isnan(analyte_molar({}, {25.0, 0.1})));
}

TEST(titration_analysis, concentration_of_the_models_sample)
{
    titration_setup setup;
    setup.acid_pka = {4.76};
    setup.acid_ml = 20.0;
    setup.acid_molar = 0.08;
    setup.base_molar = 0.1;  // equivalence at 16 mL
    titration_summary s = analyse_titration(titration_readings(setup, 0.0, 0.1, 25.0, 5), {20.0, 0.1});
    EXPECT_NEAR(s.analyte_molar, 0.08, 0.08 * 0.005);
}

titration_summary two_point_summary()
{
    titration_summary s;
    s.points = 351;
    s.first_ml = 0.0;
    s.last_ml = 70.0;
    s.equivalences = {{25.0123, 8.7234, 2.1, 12.50615, 4.7612, true}, {50.0, 9.7, 2.0, 37.5, NAN, true}};
    s.analyte_molar = 0.100049;
    return s;
}

TEST(titration_summary, json_has_the_keys_in_order)
{
    EXPECT_EQ(summary_json(two_point_summary()),
              "{\"equivalence_ml\": [25.012, 50.000], \"equivalence_ph\": [8.723, 9.700], "
              "\"half_equivalence_ph\": [4.761, null], \"analyte_molar\": 0.10005, \"points\": 351}\n");
    titration_summary none;
    none.points = 2;
    none.analyte_molar = NAN;
    EXPECT_EQ(summary_json(none), "{\"equivalence_ml\": [], \"equivalence_ph\": [], \"half_equivalence_ph\": [], "
                                  "\"analyte_molar\": null, \"points\": 2}\n");
}

struct words_case {
    const char *name;
    titration_summary summary;
    titration_amounts amounts;
    std::vector<const char *> phrases;
};

TEST(titration_summary, words_say_what_was_found)
{
    titration_summary strong;
    strong.points = 141;
    strong.last_ml = 70.0;
    strong.equivalences = {{50.0, 7.0, 30.0, 25.0, 1.48, false}};
    strong.analyte_molar = NAN;
    titration_summary none;
    none.points = 10;
    none.analyte_molar = NAN;
    const words_case cases[] = {
        {"two points",
         two_point_summary(),
         {25.0, 0.1},
         {"351 readings, 0.00 to 70.00 mL", "Equivalence point 1: 25.01 mL at pH 8.72", "pKa 1 4.76",
          "Equivalence point 2: 50.00 mL", "No pH at half equivalence (37.50 mL)", "0.1000 mol/L",
          "parabolas through 7 readings"}},
        {"strong acid", strong, {NAN, NAN},
         {"Equivalence point: 50.00 mL at pH 7.00", "pH 1.48 at half equivalence", "no pKa",
          "give --sample-ml and --titrant-molar"}},
        {"nothing found", none, {25.0, 0.1}, {"No equivalence point", "not computable"}},
    };
    for (const words_case &c : cases) {
        std::string words = summary_words(c.summary, c.amounts);
        for (const char *phrase : c.phrases)
            EXPECT_NE(words.find(phrase), std::string::npos) << c.name << ": \"" << phrase << "\" in\n" << words;
    }
}

}  // namespace
