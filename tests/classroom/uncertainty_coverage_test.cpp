// Each method's stated uncertainty covers the truth as an uncertainty
// should: within two of it in 95 % of runs at least, for every class of
// curve, step and noise (coverage_runs.h; the benchmark prints the table
// with more runs).
#include "coverage_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned RUNS = 20;
constexpr double LEAST_COVERAGE_AT_TWO = 0.95;

TEST(uncertainty_coverage, two_uncertainties_cover_the_truth_in_95_percent_of_runs)
{
    for (const coverage_class &c : coverage_classes())
        for (double step : COVERAGE_STEPS_ML)
            for (double noise : COVERAGE_NOISES_PH) {
                coverage_cell cell = coverage_of(c, step, noise, RUNS);
                for (size_t m = 0; m < COVERAGE_METHOD_COUNT; m++) {
                    std::string where = std::string(c.name) + ", " + std::to_string(step) + " mL steps, " +
                                        std::to_string(noise) + " pH noise, " + method_name(COVERAGE_METHODS[m]);
                    // Every run gives a volume by the derivative and the
                    // best estimate.
                    if (COVERAGE_METHODS[m] == analysis_method::derivative || COVERAGE_METHODS[m] == analysis_method::best) {
                        EXPECT_GE(cell.points[m], RUNS) << where;
                    }
                    EXPECT_GE(static_cast<double>(cell.within_two[m]),
                              LEAST_COVERAGE_AT_TWO * static_cast<double>(cell.points[m]))
                        << where << ": " << cell.within_two[m] << " of " << cell.points[m];
                }
            }
}

}  // namespace
