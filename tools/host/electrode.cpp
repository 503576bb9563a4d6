// electrode: the electrode put in each buffer in turn, Enter when it is in;
// the temperature read once, then the potential a few times, averaged.
#include "classroom.h"
#include "commands.h"
#include "chemistry/electrode_fit.h"

#include <cmath>
#include <cstdio>

namespace {

// Spread of the potential readings in one buffer above which the electrode
// had not settled yet.
constexpr double SETTLED_SPREAD_MV = 2.0;

bool wait_for_enter(double nominal_ph)
{
    fprintf(stderr, "Rinse the electrode, put it in the pH %.2f buffer, then press Enter (q stops): ", nominal_ph);
    char line[256];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        fputc('\n', stderr);
        return false;
    }
    return line[0] != 'q';
}

// The buffer's reading, or false when the meter gave no value.
bool read_buffer(const driver &lib, double nominal_ph, int readings, buffer_reading *out)
{
    double celsius = read_channel(lib, reading_form::native, 2);
    double sum = 0.0, lowest = INFINITY, highest = -INFINITY;
    int taken = 0;
    for (int i = 0; i < readings; i++) {
        double millivolts = read_channel(lib, reading_form::native, 1);
        if (millivolts == NO_VALUE)
            continue;
        sum += millivolts;
        lowest = std::fmin(lowest, millivolts);
        highest = std::fmax(highest, millivolts);
        taken++;
    }
    if (celsius == NO_VALUE || taken == 0) {
        fprintf(stderr, "vantrel: the meter gave no %s in the pH %.2f buffer\n",
                celsius == NO_VALUE ? "temperature" : "potential", nominal_ph);
        return false;
    }
    *out = {nominal_ph, sum / taken, celsius};
    fprintf(stderr, "  %.1f mV at %.0f °C\n", out->millivolts, celsius);
    if (highest - lowest > SETTLED_SPREAD_MV)
        fprintf(stderr, "vantrel: the potential moved by %.1f mV: the electrode had not settled; "
                        "wait longer before Enter\n", highest - lowest);
    return true;
}

bool buffers_apart(const std::vector<double> &buffers)
{
    for (size_t i = 0; i < buffers.size(); i++)
        for (size_t j = i + 1; j < buffers.size(); j++)
            if (std::fabs(buffers[i] - buffers[j]) < 1.0)
                return false;
    return true;
}

}  // namespace

int run_electrode(const driver &lib, const electrode_options &opts)
{
    if (!buffers_apart(opts.buffers)) {
        fprintf(stderr, "vantrel: the buffers must lie a pH unit apart at least\n");
        return EXIT_USAGE;
    }
    std::vector<buffer_reading> readings;
    for (double nominal : opts.buffers) {
        if (!wait_for_enter(nominal))
            break;
        buffer_reading r;
        if (!read_buffer(lib, nominal, opts.readings, &r))
            return EXIT_NO_VALUE;
        readings.push_back(r);
    }
    if (readings.size() < 2) {
        fprintf(stderr, "vantrel: two buffers at least are needed for the slope\n");
        return EXIT_NO_VALUE;
    }
    fputs(health_words(readings, fit_electrode(readings)).c_str(), stdout);
    return 0;
}
