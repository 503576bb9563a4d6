// The titration analysis against the simulated meter's exact charge-balance
// model (solved for the pH at each volume by halving, where the fit inverts
// it in closed form), read with its noise and its display's rounding.
// Expected volumes follow from the amounts (sample mol x protons = titrant
// mol at each equivalence point); expected pKa values are the model's own.
#include "meter_readings.h"

#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Drives analyse_report and its helpers with synthetic readings whose right answer is known
// beforehand. Tables hold the cases, and the loops run the simulated ones over several seeds so
// that a result does not hang on one draw of the noise. setup_of and request_of split a sample row
// in two: the model gets the true chemistry, the analysis only what a user would know, and the
// report is compared with the row again. The later tests feed straight lines, disturbed curves and
// short hand-written lists, then check the concentration arithmetic and the parsing of choices on
// their own.
constexpr unsigned SEEDS = 10;
constexpr unsigned FAULT_SEEDS = 4;  // faults on whole titrations: each run fits its curve
// Marks an absent value in the tables. Comparisons with NaN are false, so a fault placed at NONE
// never strikes and the loops need no extra flag; where a pKa is NONE, the test has to ask with
// std::isnan, as NaN does not even equal itself.
constexpr double NONE = NAN;

// The rows below fill these fields by position, so a field moved or inserted here shifts the
// values of the rows. first_faint stands last with a default so that just the row needing it has
// to name it.
struct sample_case {
    const char *name;
    std::vector<double> pka;     // the model's; empty: strong
    bool base;                   // a base titrated with an acid
    double sample_molar;
    double titrant_molar;
    double step_ml, jitter, noise_ph, last_ml;
    // Divides the amount found at the point used. Sulfuric acid at 0.05 M shows one point at 25 mL
    // for two protons: 25 x 0.1 / (25 x 2) = 0.05 M.
    int protons;                 // equivalents a molecule at the point used
    // Multiples of the volume that takes one proton. Phosphoric acid has {1, 2}, so points are
    // expected at 25 and 50 mL; its third proton has a pKa to be fitted but no point.
    std::vector<int> visible;    // protons taken at each point expected
    std::vector<double> pka_expected;  // as the fit reports them; NaN: none (strong)
    double best_ml_percent;      // tolerance of the best estimate
    bool first_faint = false;    // the first point may not stand out
};

constexpr double SAMPLE_ML = 25.0;

// 25 mL of sample throughout; steps are the mean step, each one drawn
// within +- jitter of it, as by hand.
const sample_case SAMPLE_CASES[] = {
    {"acetic acid, 2 mL steps, 0.02 pH noise", {4.76}, false, 0.1, 0.1, 2.0, 0.3, 0.02, 40, 1, {1}, {4.76}, 0.3},
    {"acetic acid, 0.1 mL steps", {4.76}, false, 0.1, 0.1, 0.1, 0.0, 0.002, 35, 1, {1}, {4.76}, 0.1},
    {"acetic acid, a logger's 0.02 mL steps", {4.76}, false, 0.1, 0.1, 0.02, 0.3, 0.005, 35, 1, {1}, {4.76}, 0.1},
    {"hydrochloric acid, 2 mL steps, 0.02 pH noise", {}, false, 0.1, 0.1, 2.0, 0.3, 0.02, 40, 1, {1}, {NONE}, 0.3},
    {"hydrochloric acid, very noisy electrode", {}, false, 0.1, 0.1, 0.2, 0.2, 0.03, 40, 1, {1}, {NONE}, 0.3},
    {"dilute acetic acid, 1 mM", {4.76}, false, 0.001, 0.001, 0.5, 0.3, 0.005, 40, 1, {1}, {4.76}, 0.5},
    {"phosphoric acid, two of three points", {2.15, 7.20, 12.35}, false, 0.1, 0.1, 0.5, 0.3, 0.01, 70, 1, {1, 2},
     {2.15, 7.20, 12.35}, 0.3},
    {"ammonia, 2 mL steps, 0.02 pH noise", {9.25}, true, 0.1, 0.1, 2.0, 0.3, 0.02, 40, 1, {1}, {9.25}, 0.3},
    {"sodium hydroxide", {}, true, 0.1, 0.1, 1.0, 0.3, 0.01, 40, 1, {1}, {NONE}, 0.3},
    {"sodium carbonate, both points", {6.35, 10.33}, true, 0.1, 0.1, 0.5, 0.3, 0.01, 70, 1, {1, 2}, {6.35, 10.33}, 0.3},
    {"sulfuric acid, one point for two protons", {-3.0, 1.99}, false, 0.05, 0.1, 1.0, 0.3, 0.01, 40, 2, {2},
     {NONE, 1.99}, 0.3},
    {"citric acid, one point for three protons", {3.13, 4.76, 6.40}, false, 0.1 / 3.0, 0.1, 1.0, 0.3, 0.01, 40, 3,
     {3}, {3.13, 4.76, 6.40}, 0.3},
    // Its first proton is nearly strong: that point may not stand out.
    {"oxalic acid", {1.25, 4.27}, false, 0.05, 0.1, 1.0, 0.3, 0.01, 40, 2, {1, 2}, {1.25, 4.27}, 0.3, true},
};

// The acid_ fields take the beaker's amounts and base_molar the titrant's for bases too;
// base_in_beaker is what tells the model that the roles are exchanged. Fields not set here keep
// the defaults of titration_setup.
titration_setup setup_of(const sample_case &c)
{
    titration_setup s;
    s.acid_pka = c.pka;
    s.base_in_beaker = c.base;
    s.acid_molar = c.sample_molar;
    s.acid_ml = SAMPLE_ML;
    s.base_molar = c.titrant_molar;
    s.noise_ph = c.noise_ph;
    return s;
}

// Leaves out the pKa values, the sample's concentration and whether it is a base. The analysis has
// to find these from the readings, and the test then checks them against the row.
analysis_request request_of(const sample_case &c)
{
    analysis_request r;
    r.sample_ml = SAMPLE_ML;
    r.titrant_molar = c.titrant_molar;
    r.celsius = 22.0;  // as the readings are made
    r.protons = c.protons;
    return r;
}

// Gathered over all seeds of one sample for the line printed at the end. It sets no limit itself:
// a method may miss a point without failing the test here.
struct method_errors {
    double worst_percent = 0.0;
    size_t missing = 0;
};

void track(method_errors &e, const std::vector<double> &ml, const std::vector<double> &expected)
{
    for (size_t i = 0; i < expected.size(); i++) {
        if (i >= ml.size() || !std::isfinite(ml[i])) {
            e.missing++;
            continue;
        }
        e.worst_percent = std::max(e.worst_percent, 100.0 * std::fabs(ml[i] - expected[i]) / expected[i]);
    }
}

TEST(titration_analysis, finds_each_samples_points_concentration_and_pka)
{
    for (const sample_case &c : SAMPLE_CASES) {
        method_errors derivative, gran, fit, best;
        double worst_pka = 0.0, worst_molar_percent = 0.0;
        // The volume that takes one proton from each molecule: 0.1 M x 25 mL / 0.1 M = 25 mL, or
        // 8.33 mL for citric acid, whose visible point at three protons is then 25 mL again.
        double first_ml = c.sample_molar * SAMPLE_ML / c.titrant_molar;
        std::vector<double> expected;
        for (int protons : c.visible)
            expected.push_back(protons * first_ml);
        for (unsigned seed = 0; seed < SEEDS; seed++) {
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            titration_report r = analyse_report(irregular_readings(setup_of(c), c.step_ml, c.jitter, c.last_ml, seed),
                                                request_of(c));
            // A fresh copy for each seed, because the faint point may be found with one seed and
            // not with the next; erasing from the shared list would lose it for the rest.
            std::vector<double> expected_here = expected;
            if (c.first_faint && r.equivalence_ml.size() + 1 == expected.size())
                expected_here.erase(expected_here.begin());
            // Has to stop the test on a mismatch, since the loop below indexes the report by the
            // expected count. With oxalic acid either 12.5 and 25 mL or 25 mL alone passes; if the
            // second point were the one lost, the volume check would fail.
            ASSERT_EQ(r.equivalence_ml.size(), expected_here.size()) << where;
            // An acid run into a base lowers the pH, so the steepest change is a fall. The request
            // does not say so; the direction comes from the readings.
            EXPECT_EQ(r.derivative.direction, c.base ? titration_direction::falling : titration_direction::rising)
                << where;
            for (size_t i = 0; i < expected_here.size(); i++)
                EXPECT_NEAR(r.equivalence_ml[i], expected_here[i], expected_here[i] * c.best_ml_percent / 100.0)
                    << where;
            // The three methods are only measured here. The tolerance of the row applies to
            // equivalence_ml, the estimate the report settles on.
            track(derivative, r.by_derivative.ml, expected_here);
            track(gran, r.by_gran.ml, expected_here);
            track(fit, r.by_fit.ml, expected_here);
            track(best, r.equivalence_ml, expected_here);
            // The concentration a molecule, for the equivalents asked.
            EXPECT_NEAR(r.analyte_molar, c.sample_molar, c.sample_molar * c.best_ml_percent / 100.0) << where;
            worst_molar_percent =
                std::max(worst_molar_percent, 100.0 * std::fabs(r.analyte_molar - c.sample_molar) / c.sample_molar);
            EXPECT_TRUE(r.pka_from_fit) << where;
            // Lets one pKa be absent but no more: with three expected, two pass and one fails. As
            // the values are compared by index from the first, the one absent has to be the last.
            ASSERT_GE(r.pka.size(), c.pka_expected.size() - (c.pka_expected.size() > r.pka.size() ? 1 : 0)) << where;
            for (size_t i = 0; i < std::min(r.pka.size(), c.pka_expected.size()); i++) {
                // A strong proton must be reported as NaN, in its own place in the list, so that
                // the pKa values after it keep their index: sulfuric acid gives NaN, then 1.99. It
                // is skipped before the difference is taken, which would be NaN as well.
                if (std::isnan(c.pka_expected[i])) {
                    EXPECT_TRUE(std::isnan(r.pka[i])) << where << ": a strong proton has no pKa, not " << r.pka[i];
                    continue;
                }
                EXPECT_NEAR(r.pka[i], c.pka_expected[i], 0.05) << where << ", pKa " << i + 1;
                worst_pka = std::max(worst_pka, std::fabs(r.pka[i] - c.pka_expected[i]));
            }
        }
        // Shows how near each method comes to its limit, which a passing test would not tell. The
        // three missing counts are those of derivative, Gran and fit, in that order; the best
        // estimate needs none, its count being asserted above.
        printf("measured, %s: derivative within %.2f %%, Gran %.2f %%, fit %.3f %%, best %.3f %% "
               "(%zu, %zu, %zu missing); concentration %.3f %%, pKa %.3f (%u runs)\n",
               c.name, derivative.worst_percent, gran.worst_percent, fit.worst_percent, best.worst_percent,
               derivative.missing, gran.missing, fit.missing, worst_molar_percent, worst_pka, SEEDS);
    }
}

// Titrations by hand as a class reads them: a reading every mL or two, a
// little closer near where the jump is expected, each taken before the
// electrode has quite settled (it still shows some of the last reading),
// with the electrode's noise and the display's rounding. Each jump gives
// its point, good to the readings' steps, and the report says so.
struct by_hand_case {
    const char *name;
    std::vector<double> pka;   // empty: strong
    bool base;                 // a base titrated with an acid
    double sample_ml;
    std::vector<double> volumes;
};

std::vector<double> steps_of(double step_ml, double last_ml)
{
    std::vector<double> volumes;
    for (double ml = 0.0; ml <= last_ml + 1e-9; ml += step_ml)
        volumes.push_back(ml);
    return volumes;
}

// Read before settled: a share of the change since the last reading not
// yet shown.
constexpr double UNSETTLED_SHARE = 0.03;

std::vector<titration_point> read_by_hand(const titration_setup &setup, const std::vector<double> &volumes,
                                          unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, setup.noise_ph);
    std::vector<titration_point> points;
    double last = NAN;
    for (double ml : volumes) {
        double ph = titration_ph(setup, ml, 22.0);
        double seen = std::isnan(last) ? ph : ph + UNSETTLED_SHARE * (last - ph);
        points.push_back({ml, shown(seen + noise(generator), 5)});
        last = ph;
    }
    return points;
}

TEST(titration_analysis, readings_by_hand_bracket_a_point)
{
    const std::vector<double> guide = {0, 2, 4, 6, 8, 9, 10, 11, 12, 14};
    const by_hand_case cases[] = {
        {"ammonia, the guide's readings", {9.25}, true, 10.0, guide},
        {"acetic acid, the guide's readings", {4.76}, false, 10.0, guide},
        {"hydrochloric acid, the guide's readings", {}, false, 10.0, guide},
        {"sodium hydroxide, the guide's readings", {}, true, 10.0, guide},
        {"acetic acid, 2 mL steps to 28 mL", {4.76}, false, 25.0, steps_of(2.0, 28.0)},
        {"hydrochloric acid, 1 mL steps to 27 mL", {}, false, 25.0, steps_of(1.0, 27.0)},
    };
    for (const by_hand_case &c : cases) {
        for (unsigned seed = 0; seed < FAULT_SEEDS; seed++) {
            titration_setup s;
            s.acid_pka = c.pka;
            s.base_in_beaker = c.base;
            s.acid_ml = c.sample_ml;
            s.noise_ph = 0.01;
            double truth = first_equivalence_ml(s);
            analysis_request request;
            request.sample_ml = c.sample_ml;
            request.titrant_molar = 0.1;
            titration_report r = analyse_report(read_by_hand(s, c.volumes, seed), request);
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            ASSERT_EQ(r.equivalence_ml.size(), 1u) << where;
            double sd = r.by_derivative.sd[0];
            EXPECT_NEAR(r.by_derivative.ml[0], truth, 2.0 * sd) << where;
            EXPECT_LE(sd, 2.0 / std::sqrt(12.0) + 1e-9) << where;
            EXPECT_NEAR(r.equivalence_ml[0], truth, 2.0 * sd) << where;
            EXPECT_EQ(report_words(r, request).find("No equivalence point"), std::string::npos) << where;
        }
    }
    // Where only the steps place it, the words say how and what would do
    // better.
    titration_setup ammonia;
    ammonia.acid_pka = {9.25};
    ammonia.base_in_beaker = true;
    ammonia.acid_ml = 10.0;
    analysis_request derivative;
    derivative.method = analysis_method::derivative;
    titration_report r = analyse_report(read_by_hand(ammonia, guide, 1), derivative);
    std::string words = report_words(r, derivative);
    EXPECT_NE(words.find("between the readings at 9.00 and 11.00 mL alone, good to ± 0.29 mL: smaller steps"),
              std::string::npos)
        << words;
}

// Curves without an equivalence point, and faults on them: nothing found.
struct no_point_case {
    const char *name;
    double start_ph, end_ph;  // a straight line between them over 20 mL
    double noise_ph;
    double step_at_ml;        // a held step from there (NaN: none)
    double step_ph;
    double spike_at_ml;       // a single stray reading there (NaN: none)
    double spike_ph;
};

const no_point_case NO_POINT_CASES[] = {
    {"a buffer, still", 7.0, 7.0, 0.002, NONE, 0, NONE, 0},
    {"a buffer, noisy electrode", 7.0, 7.0, 0.03, NONE, 0, NONE, 0},
    {"a slow drift", 3.0, 5.0, 0.01, NONE, 0, NONE, 0},
    {"high pH, two decimals on the display", 11.0, 11.5, 0.002, NONE, 0, NONE, 0},
    {"a held step up", 4.5, 4.7, 0.002, 10.0, 1.0, NONE, 0},
    {"a held step down on a drift", 9.0, 8.0, 0.01, 8.0, -1.2, NONE, 0},
    {"a held step, noisy electrode", 5.0, 5.0, 0.02, 12.0, 1.5, NONE, 0},
    {"a spike of 4 pH", 4.0, 4.5, 0.005, NONE, 0, 9.0, 4.0},
    {"a spike of 6 pH down", 10.0, 10.2, 0.005, NONE, 0, 5.0, -6.0},
};

TEST(titration_analysis, faults_make_no_equivalence_point)
{
    for (const no_point_case &c : NO_POINT_CASES) {
        for (unsigned seed = 0; seed < SEEDS; seed++) {
            // Seeded anew for each run, so that a failure named by case and seed can be repeated
            // by itself.
            std::mt19937 generator(seed);
            std::normal_distribution<double> noise(0.0, c.noise_ph);
            std::vector<titration_point> points;
            for (int i = 0; i <= 200; i++) {
                double ml = 0.1 * i;
                double ph = c.start_ph + (c.end_ph - c.start_ph) * i / 200.0 + noise(generator);
                // The slack of 1e-9 is there because 0.1 * i need not equal the decimal in the
                // table. For the held step up, the line stands at 4.6 at 10 mL, and the reading
                // becomes 5.6; each reading after it is raised by the same 1.0.
                if (ml >= c.step_at_ml - 1e-9)
                    ph += c.step_ph;
                // Strikes one reading only, the others being at least 0.1 mL away. The spike of 4
                // pH at 9 mL lifts 4.225 to 8.225, with undisturbed neighbours on both sides.
                if (std::fabs(ml - c.spike_at_ml) < 1e-9)
                    ph += c.spike_ph;
                // The faults are added before the value goes through shown, so a disturbed reading
                // is treated like any other.
                points.push_back({ml, shown(ph, 5)});
            }
            titration_report r = analyse_report(points, analysis_request());
            // The first volume in the message is read only when the expectation fails, and then
            // the list has one.
            EXPECT_TRUE(r.equivalence_ml.empty()) << c.name << ", seed " << seed << ": " << r.equivalence_ml[0];
        }
    }
}

// A titration with a fault on it: its own point found, and no other.
struct fault_case {
    const char *name;
    double step_ml, noise_ph;
    double held_step_ml;      // NaN: none
    double spike_ml, spike_ph;  // NaN: none
};

// A spike volume has to be a multiple of its row's step (12.0 of 0.2, 32.0 of 0.5), or no reading
// would match it and the case would test an undisturbed curve.
const fault_case FAULT_CASES[] = {
    {"a held step in the buffer region", 0.2, 0.005, 8.0, NONE, 0},
    {"a held step in the buffer region, 2 mL steps", 2.0, 0.02, 9.0, NONE, 0},
    {"a held step in the buffer region, a logger's 0.01 mL steps", 0.01, 0.005, 8.0, NONE, 0},
    {"a spike in the buffer region", 0.2, 0.005, NONE, 12.0, 4.5},
    {"a spike after the point", 0.5, 0.005, NONE, 32.0, -5.0},
};

TEST(titration_analysis, faults_on_a_titration_leave_its_point_alone)
{
    for (const fault_case &c : FAULT_CASES) {
        for (unsigned seed = 0; seed < FAULT_SEEDS; seed++) {
            // The concentrations stay at the defaults of titration_setup, and the checks below
            // rely on these putting the equivalence point at 25 mL.
            titration_setup s;
            s.acid_pka = {4.76};
            s.acid_ml = SAMPLE_ML;
            s.noise_ph = c.noise_ph;
            std::vector<titration_point> points = irregular_readings(s, c.step_ml, 0.0, 40.0, seed);
            for (titration_point &p : points) {
                // The disturbance ends at the point itself, so the readings carry a false rise at
                // the held step and a drop of 1.0 in the midst of the true rise.
                if (p.ml >= c.held_step_ml - 1e-9 && p.ml < 25.0)
                    p.ph += 1.0;  // the electrode disturbed, until the point
                if (std::fabs(p.ml - c.spike_ml) < 1e-6)
                    p.ph += c.spike_ph;
            }
            analysis_request request;
            request.sample_ml = SAMPLE_ML;
            request.titrant_molar = 0.1;
            titration_report r = analyse_report(points, request);
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            ASSERT_EQ(r.equivalence_ml.size(), 1u) << where;
            // The derivative is checked by itself, being the method that a false jump would
            // mislead most directly. The limit is 2 %, or 0.5 mL, wider than on undisturbed curves
            // because the fault distorts the rise too.
            EXPECT_NEAR(r.by_derivative.ml[0], 25.0, 25.0 * 0.02) << where;
        }
    }
}

// The model, held-step fault included, as the simulated meter shows it.
TEST(titration_analysis, simulated_held_step_is_no_point)
{
    titration_setup s;
    s.acid_pka = {4.76};
    s.acid_ml = SAMPLE_ML;
    // Here the fault is a setting of the model, from 6 mL on, and not added to finished readings
    // as in the test above.
    s.held_step_ml = 6.0;
    s.held_step_ph = 1.0;
    titration_report r = analyse_report(titration_readings(s, 0.0, 0.2, 40.0, 3), analysis_request());
    ASSERT_EQ(r.equivalence_ml.size(), 1u);
    EXPECT_NEAR(r.by_derivative.ml[0], 25.0, 0.25);
}

// A logger's run as real ones go: a reading every few seconds at a steady
// rate, the electrode following the sample with a lag, its display at two
// decimals; disturbed at 20 mL, it steps up by about 1 pH over a few
// seconds and holds there (on the sample's course shifted up, or flat)
// until the real jump at 25 mL. No point at the step, and the
// concentration from the real jump.
struct logger_case {
    const char *name;
    double ml_per_minute, seconds_apart, lag_s, noise_ph;
    bool flat;  // the disturbed reading holds its value instead of following the sample
};

std::vector<titration_point> logger_run(const titration_setup &s, const logger_case &c, unsigned seed)
{
    constexpr double STEP_AT_ML = 20.0, STEP_PH = 1.0, STEP_TAKES_S = 2.0;
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, c.noise_ph);
    std::vector<titration_point> points;
    double electrode = NAN, held = NAN;
    for (double t = 0.0;; t += c.seconds_apart) {
        double ml = c.ml_per_minute * t / 60.0;
        if (ml > 35.0)
            break;
        double ph = titration_ph(s, ml, 22.0);
        double seconds_from_step = (ml - STEP_AT_ML) * 60.0 / c.ml_per_minute;
        double shown = ph + STEP_PH / (1.0 + std::exp(-seconds_from_step / STEP_TAKES_S));
        if (c.flat && seconds_from_step > 3.0 * STEP_TAKES_S) {
            held = std::isnan(held) ? shown : held;
            shown = std::max(held, ph);
        }
        electrode = std::isnan(electrode) ? shown : shown + (electrode - shown) * std::exp(-c.seconds_apart / c.lag_s);
        points.push_back({ml, std::round((electrode + noise(generator)) * 100.0) / 100.0});
    }
    return points;
}

TEST(titration_analysis, a_held_step_on_a_loggers_run_is_no_point)
{
    const logger_case cases[] = {
        {"6 mL/min, a reading every 3 s", 6.0, 3.0, 4.0, 0.01, false},
        {"4 mL/min, every 3 s, noisy", 4.0, 3.0, 4.0, 0.03, false},
        {"4 mL/min, every 2 s, slow electrode", 4.0, 2.0, 6.0, 0.01, false},
        {"6 mL/min, every 3 s, held flat", 6.0, 3.0, 4.0, 0.01, true},
    };
    titration_setup s;
    s.acid_pka = {4.76};
    s.acid_ml = SAMPLE_ML;
    analysis_request request;
    request.sample_ml = SAMPLE_ML;
    request.titrant_molar = 0.1;
    for (const logger_case &c : cases)
        for (unsigned seed = 0; seed < FAULT_SEEDS; seed++) {
            std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            titration_report r = analyse_report(logger_run(s, c, seed), request);
            ASSERT_EQ(r.equivalence_ml.size(), 1u) << where << ": first at " << r.equivalence_ml[0];
            // The electrode's lag moves the point later by a few tenths.
            EXPECT_NEAR(r.equivalence_ml[0], 25.0, 25.0 * 0.02) << where;
            EXPECT_NEAR(r.analyte_molar, 0.1, 0.1 * 0.02) << where;
        }
}

TEST(titration_analysis, too_few_readings_give_no_equivalence_point)
{
    // The amounts are complete on purpose: the NaN concentration below can then come only from the
    // lack of a point, not from a missing volume or molarity.
    analysis_request amounts;
    amounts.sample_ml = 25.0;
    amounts.titrant_molar = 0.1;
    EXPECT_TRUE(analyse_report({}, amounts).equivalence_ml.empty());
    EXPECT_TRUE(analyse_report({{0.0, 3.0}, {1.0, 11.0}}, amounts).equivalence_ml.empty());
    // Three readings on a straight line, 4 pH a mL throughout, have no steepest place. They are
    // still counted, as the last check shows.
    titration_report three = analyse_report({{0.0, 3.0}, {1.0, 7.0}, {2.0, 11.0}}, amounts);
    EXPECT_TRUE(three.equivalence_ml.empty());
    EXPECT_TRUE(std::isnan(three.analyte_molar));
    EXPECT_EQ(three.derivative.points, 3u);
}

TEST(titration_analysis, prepared_points_are_ordered_and_one_per_volume)
{
    // Six readings become three: those with a NaN volume or an infinite pH are dropped, the two at
    // 2 mL become one, and the rest is sorted. At 0 mL the finite reading has to survive the
    // infinite one.
    std::vector<titration_point> prepared =
        prepared_points({{2.0, 5.0}, {1.0, 4.0}, {NAN, 3.0}, {2.0, 6.0}, {0.0, INFINITY}, {0.0, 3.0}});
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0].ml, 0.0);
    EXPECT_EQ(prepared[0].ph, 3.0);
    EXPECT_EQ(prepared[1].ml, 1.0);
    EXPECT_EQ(prepared[2].ml, 2.0);
    EXPECT_EQ(prepared[2].ph, 5.5);  // the two readings at 2 mL, averaged
}

TEST(titration_analysis, spikes_are_left_out_and_steps_kept)
{
    size_t left_out = 0;
    // The reading of 8.0 stands alone between 3.1 and 3.2 and goes. The jump to 9.0 is borne out
    // by 9.1 after it and has to stay, for an equivalence point looks just like that.
    std::vector<titration_point> kept =
        without_spikes({{0, 3.0}, {1, 3.1}, {2, 8.0}, {3, 3.2}, {4, 3.3}, {5, 9.0}, {6, 9.1}}, &left_out);
    EXPECT_EQ(left_out, 1u);
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[2].ml, 3.0);  // the stray reading at 2 mL gone, the jump at 5 mL kept
}

TEST(titration_analysis, readings_out_of_order_give_the_same_answer)
{
    titration_setup setup;
    setup.acid_pka = {4.76};
    setup.acid_ml = 25.0;
    std::vector<titration_point> points = titration_readings(setup, 0.0, 0.5, 35.0, 3);
    titration_report in_order = analyse_report(points, analysis_request());
    // Only the order changes, so the answers are compared exactly and not within a tolerance.
    std::reverse(points.begin(), points.end());
    titration_report reversed = analyse_report(points, analysis_request());
    ASSERT_EQ(in_order.equivalence_ml.size(), 1u);
    ASSERT_EQ(reversed.equivalence_ml.size(), 1u);
    EXPECT_EQ(in_order.equivalence_ml[0], reversed.equivalence_ml[0]);
}

struct molar_case {
    double sample_ml, titrant_molar;
    int protons;
    point_choice use_point;   // {0, 0}: the default
    double expected;          // NaN: not computable
};

TEST(titration_analysis, concentration_from_the_point_chosen)
{
    std::vector<double> found = {12.5, 25.0};
    const molar_case cases[] = {
        {25.0, 0.1, 1, {}, 0.05},   // one proton: the first point
        {25.0, 0.1, 2, {}, 0.05},   // two: the second point, 25 mL for two protons
        {10.0, 0.2, 1, {2, 0}, 0.5},
        {25.0, 0.1, 2, {2, 0}, 0.05},
        {25.0, 0.1, 1, {2, 1}, 0.05},
        {25.0, 0.1, 1, {3, 0}, NAN},        // no third point
        {25.0, 0.1, 3, {}, NAN},            // three protons, two points: not the second divided by 3
        {NAN, 0.1, 1, {}, NAN},
        {25.0, NAN, 1, {}, NAN},
    };
    for (const molar_case &c : cases) {
        analysis_request r;
        r.sample_ml = c.sample_ml;
        r.titrant_molar = c.titrant_molar;
        r.protons = c.protons;
        r.use_point = c.use_point;
        std::string problem;
        double molar = concentration_from(found, r, &problem);
        std::string where = std::to_string(c.protons) + " protons, point " + point_choice_text(c.use_point);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(molar)) << where;
            EXPECT_FALSE(problem.empty()) << where;
        } else {
            EXPECT_DOUBLE_EQ(molar, c.expected) << where;
        }
    }
    // With one point, the point is that one whatever the protons.
    analysis_request sulfuric;
    sulfuric.sample_ml = 25.0;
    sulfuric.titrant_molar = 0.1;
    sulfuric.protons = 2;
    std::string problem;
    EXPECT_DOUBLE_EQ(concentration_from({25.0}, sulfuric, &problem), 0.05);
}

struct request_case {
    double sample_ml, titrant_molar;
    int protons;
    bool refused;
};

TEST(titration_analysis, absurd_amounts_refused)
{
    // NaN stands for an amount not given and is accepted, as the readings can be analysed without
    // it. Zero, negative, infinite and absurdly large amounts are refused, and so are -1 and 11
    // protons.
    const request_case cases[] = {
        {25.0, 0.1, 1, false}, {NAN, NAN, 1, false},   {0.0, 0.1, 1, true},       {-5.0, 0.1, 1, true},
        {INFINITY, 0.1, 1, true}, {25.0, -0.1, 1, true}, {25.0, INFINITY, 1, true}, {1e9, 0.1, 1, true},
        {25.0, 1e6, 1, true},   {25.0, 0.1, -1, true},  {25.0, 0.1, 11, true},
    };
    for (const request_case &c : cases)
        EXPECT_EQ(!request_problem(c.sample_ml, c.titrant_molar, c.protons).empty(), c.refused)
            << c.sample_ml << " mL, " << c.titrant_molar << " M, " << c.protons;
}

}  // namespace
