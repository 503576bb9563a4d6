// How often each titration method's stated uncertainty covers the truth:
// the share of points within one and within two uncertainties of the true
// volume, by class of curve, mean step and pH noise, over seeded runs of
// the simulated meter's model (tests/classroom/coverage_runs.h).
//
//   vantrel-bench-coverage [RUNS]   (default 100 runs a cell)
#include "coverage_runs.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    unsigned runs = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100;
    if (runs == 0) {
        std::fprintf(stderr, "vantrel-bench-coverage: the runs a cell are a whole number above 0\n");
        return 2;
    }
    std::printf("%u runs a cell; each method: %% of its points within 1u / within 2u of the truth\n\n", runs);
    std::printf("| class | step mL | noise pH |");
    for (analysis_method m : COVERAGE_METHODS)
        std::printf(" %s |", method_name(m));
    std::printf("\n|---|---|---|---|---|---|---|\n");
    for (const coverage_class &c : coverage_classes())
        for (double step : COVERAGE_STEPS_ML)
            for (double noise : COVERAGE_NOISES_PH) {
                coverage_cell cell = coverage_of(c, step, noise, runs);
                std::printf("| %s | %.1f | %.2f |", c.name, step, noise);
                for (size_t m = 0; m < COVERAGE_METHOD_COUNT; m++) {
                    double points = static_cast<double>(cell.points[m]);
                    if (cell.points[m] == 0)
                        std::printf(" none |");
                    else
                        std::printf(" %.0f / %.0f |", 100.0 * static_cast<double>(cell.within_one[m]) / points,
                                    100.0 * static_cast<double>(cell.within_two[m]) / points);
                }
                std::printf("\n");
            }
    return 0;
}
