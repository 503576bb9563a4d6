// How often each method's stated uncertainty covers the truth, counted
// over seeded runs of the simulated meter's model: for each class of curve
// (strong, weak, polyprotic, dilute), step and noise, the share of points
// found whose volume lies within one and within two of its uncertainties of
// the true one. Read by hand (irregular steps of the given mean), with the
// electrode's noise and the display's rounding; the sample's volume and the
// titrant's concentration given. Shared by the coverage test and its
// benchmark, which prints the whole table.
#pragma once

#include "meter_readings.h"

#include "chemistry/chemistry.h"

#include <cmath>
#include <cstddef>
#include <vector>

struct coverage_class {
    const char *name;
    std::vector<double> pka;  // empty: strong
    double sample_molar, titrant_molar, last_ml;
};

inline const std::vector<coverage_class> &coverage_classes()
{
    static const std::vector<coverage_class> classes = {
        {"strong", {}, 0.1, 0.1, 35.0},
        {"weak", {4.76}, 0.1, 0.1, 35.0},
        {"polyprotic", {2.15, 7.20, 12.35}, 0.1, 0.1, 60.0},
        {"dilute", {4.76}, 0.001, 0.001, 35.0},
    };
    return classes;
}

constexpr double COVERAGE_STEPS_ML[] = {0.5, 1.0, 2.0};
constexpr double COVERAGE_NOISES_PH[] = {0.01, 0.05};
constexpr double COVERAGE_SAMPLE_ML = 25.0;
constexpr double COVERAGE_JITTER = 0.3;

// The methods counted: each of the three, and the best estimate.
constexpr analysis_method COVERAGE_METHODS[] = {analysis_method::derivative, analysis_method::gran,
                                                analysis_method::fit, analysis_method::best};
constexpr size_t COVERAGE_METHOD_COUNT = 4;

struct coverage_cell {
    size_t points[COVERAGE_METHOD_COUNT] = {};
    size_t within_one[COVERAGE_METHOD_COUNT] = {};
    size_t within_two[COVERAGE_METHOD_COUNT] = {};
};

// The simulated meter's sample of a class.
inline titration_setup setup_of(const coverage_class &c, double sample_ml, double noise_ph)
{
    titration_setup s;
    s.acid_pka = c.pka;
    s.acid_molar = c.sample_molar;
    s.acid_ml = sample_ml;
    s.base_molar = c.titrant_molar;
    s.noise_ph = noise_ph;
    return s;
}

inline coverage_cell coverage_of(const coverage_class &c, double step_ml, double noise_ph, unsigned runs)
{
    titration_setup s = setup_of(c, COVERAGE_SAMPLE_ML, noise_ph);
    double first_ml = first_equivalence_ml(s);
    analysis_request request;
    request.sample_ml = COVERAGE_SAMPLE_ML;
    request.titrant_molar = c.titrant_molar;
    request.celsius = 22.0;  // as the readings are made
    coverage_cell cell;
    for (unsigned seed = 0; seed < runs; seed++) {
        titration_report r =
            analyse_report(irregular_readings(s, step_ml, COVERAGE_JITTER, c.last_ml, 7919 * seed + 17), request);
        for (size_t m = 0; m < COVERAGE_METHOD_COUNT; m++) {
            const method_volumes &v =
                COVERAGE_METHODS[m] == analysis_method::best ? volumes_of(r, r.used) : volumes_of(r, COVERAGE_METHODS[m]);
            for (size_t i = 0; i < v.ml.size(); i++) {
                if (!std::isfinite(v.ml[i]))
                    continue;  // the method gives no volume there: nothing stated
                // The true point it stands for: where as many protons have
                // reacted as the nearest whole number of first volumes.
                double truth = first_ml * std::max(1.0, std::round(v.ml[i] / first_ml));
                double off = std::fabs(v.ml[i] - truth);
                cell.points[m]++;
                cell.within_one[m] += off <= v.sd[i] ? 1 : 0;
                cell.within_two[m] += off <= 2.0 * v.sd[i] ? 1 : 0;
            }
        }
    }
    return cell;
}
