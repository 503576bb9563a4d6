#include "chemistry/electrode_fit.h"

#include "chemistry/ph_standards.h"

#include <cmath>
#include <cstdio>

// The bands of electrode care as the electrode makers' care guides give
// them: a slope of 95 to 105 % of the Nernst slope with an offset within
// +-30 mV at pH 7 is a good electrode; 90 to 105 % within +-60 mV still
// serves but wants cleaning; below 90 %, above 105 % (mostly a buffer that
// is off) or beyond 60 mV, check the buffers, clean the electrode and check
// again, and replace it if it stays so.
const verdict_band VERDICT_BANDS[] = {
    {95.0, 105.0, 30.0, electrode_verdict::good},
    {90.0, 105.0, 60.0, electrode_verdict::usable},
};
const int VERDICT_BAND_COUNT = sizeof VERDICT_BANDS / sizeof VERDICT_BANDS[0];

namespace {

// The electrode's ideal response to a buffer: mV at 100 % slope and no
// offset.
double ideal_millivolts(const buffer_reading &r, const buffer_set &set)
{
    return nernst_slope_mv(r.celsius) * (ISOPOTENTIAL_PH - buffer_ph(r.nominal_ph, r.celsius, set.label_celsius));
}

std::string format(const char *pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string buffer_line(const buffer_reading &r, const buffer_set &set)
{
    std::string line = "Buffer pH " + format("%.2f", r.nominal_ph) + " at " + format("%.1f", r.celsius) +
                       " °C";
    if (buffer_in_tables(r.nominal_ph))
        line += " (pH " + format("%.2f", buffer_ph(r.nominal_ph, r.celsius, set.label_celsius)) + " there)";
    else
        line += " (not in the tables: taken as pH " + format("%.2f", r.nominal_ph) + " at any temperature)";
    return line + ": " + format("%+.1f", r.millivolts) + " mV\n";
}

const char *verdict_words(electrode_verdict verdict)
{
    switch (verdict) {
    case electrode_verdict::good: return "good: the electrode is fit for use.";
    case electrode_verdict::usable:
        return "usable, but clean the electrode and soak it in storage solution before long.";
    case electrode_verdict::poor: break;
    }
    return "poor: check the buffers are fresh and were taken in the order asked, clean the electrode "
           "and check again; if it stays so, replace the electrode.";
}

}  // namespace

electrode_health fit_electrode(const std::vector<buffer_reading> &readings, const buffer_set &set)
{
    double n = static_cast<double>(readings.size());
    double mean_x = 0.0, mean_y = 0.0, mean_celsius = 0.0;
    for (const buffer_reading &r : readings) {
        mean_x += ideal_millivolts(r, set) / n;
        mean_y += r.millivolts / n;
        mean_celsius += r.celsius / n;
    }
    double sxy = 0.0, sxx = 0.0;
    for (const buffer_reading &r : readings) {
        double dx = ideal_millivolts(r, set) - mean_x;
        sxy += dx * (r.millivolts - mean_y);
        sxx += dx * dx;
    }
    electrode_health health;
    double share = sxy / sxx;
    health.slope_percent = 100.0 * share;
    health.offset_mv = mean_y - share * mean_x;
    health.mean_celsius = mean_celsius;
    health.slope_mv = -share * nernst_slope_mv(mean_celsius);
    health.verdict = verdict_for(health.slope_percent, health.offset_mv);
    return health;
}

electrode_verdict verdict_for(double slope_percent, double offset_mv)
{
    for (int i = 0; i < VERDICT_BAND_COUNT; i++) {
        const verdict_band &band = VERDICT_BANDS[i];
        if (slope_percent >= band.lowest_percent && slope_percent <= band.highest_percent &&
            std::fabs(offset_mv) <= band.largest_offset_mv)
            return band.verdict;
    }
    return electrode_verdict::poor;
}

std::string health_words(const std::vector<buffer_reading> &readings, const electrode_health &health,
                         const buffer_set &set)
{
    std::string words = std::string("Buffer set ") + set.name + ": technical buffers' labels at " +
                        format("%.0f", set.label_celsius) + " °C, primary standards' at 25 °C.\n";
    for (const buffer_reading &r : readings)
        words += buffer_line(r, set);
    words += "Slope: " + format("%.1f", health.slope_percent) + " % of the Nernst slope (" +
             format("%.2f", health.slope_mv) + " mV/pH at " + format("%.1f", health.mean_celsius) + " °C, ideal " +
             format("%.2f", -nernst_slope_mv(health.mean_celsius)) + ").\n";
    words += "Offset: " + format("%+.1f", health.offset_mv) + " mV at pH 7.\n";
    words += std::string("Electrode: ") + verdict_words(health.verdict) + "\n";
    return words;
}
