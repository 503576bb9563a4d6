#include "chemistry/internal/titration_gran.h"

#include "chemistry/internal/same_math.h"

#include <algorithm>
#include <cmath>

namespace {

enum class gran_kind { weak_before, strong_before, excess_after };

struct line_fit {
    bool found = false;
    double zero_ml = NAN, sd = NAN;
    gran_line line;
};

// The Gran function of a reading, o the pH oriented so that the curve rises.
double gran_value(gran_kind kind, double ml, double oriented_ph, double previous_ml, double sample_ml)
{
    switch (kind) {
    case gran_kind::weak_before: return (ml - previous_ml) * same_pow10(-oriented_ph);
    case gran_kind::strong_before: return (sample_ml + ml) * same_pow10(-oriented_ph);
    case gran_kind::excess_after: break;
    }
    return (sample_ml + ml) * same_pow10(oriented_ph);
}

// Weighted least squares y = a + b x; weights w. Its zero and the zero's
// standard deviation from the scatter about the line.
line_fit weighted_line(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w)
{
    line_fit fit;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) {
        sw += w[i];
        sx += w[i] * x[i];
        sy += w[i] * y[i];
        sxx += w[i] * x[i] * x[i];
        sxy += w[i] * x[i] * y[i];
    }
    double determinant = sw * sxx - sx * sx;
    if (!(determinant > 0.0))
        return fit;
    double b = (sw * sxy - sx * sy) / determinant;
    double a = (sy - b * sx) / sw;
    double scatter = 0.0;
    for (size_t i = 0; i < x.size(); i++)
        scatter += w[i] * (y[i] - a - b * x[i]) * (y[i] - a - b * x[i]);
    double variance = x.size() > 2 ? scatter / static_cast<double>(x.size() - 2) : 0.0;
    double var_a = variance * sxx / determinant, var_b = variance * sw / determinant;
    double cov_ab = -variance * sx / determinant;
    fit.line.intercept = a;
    fit.line.slope = b;
    fit.zero_ml = -a / b;
    double x0 = fit.zero_ml;
    fit.sd = std::sqrt(std::max(var_a + x0 * x0 * var_b + 2.0 * x0 * cov_ab, 0.0)) / std::fabs(b);
    fit.found = std::isfinite(fit.zero_ml) && std::isfinite(fit.sd);
    return fit;
}

// The line of one kind through the readings between two volumes. The
// function falls to zero before a point and rises from it after.
line_fit gran_fit(const std::vector<titration_point> &prepared, double sign, gran_kind kind, double from_ml,
                  double to_ml, double previous_ml, double sample_ml)
{
    std::vector<double> x, y;
    for (const titration_point &p : prepared)
        if (p.ml >= from_ml && p.ml <= to_ml) {
            x.push_back(p.ml);
            y.push_back(gran_value(kind, p.ml, sign * p.ph, previous_ml, sample_ml));
        }
    line_fit none;
    if (x.size() < GRAN_FEWEST_READINGS)
        return none;
    double largest = *std::max_element(y.begin(), y.end());
    if (!(largest > 0.0) || !std::isfinite(largest))
        return none;
    for (double &v : y)
        v /= largest;
    // First unweighted, then weighted by the line's own values: pH noise
    // makes the same relative error everywhere.
    line_fit first = weighted_line(x, y, std::vector<double>(x.size(), 1.0));
    if (!first.found)
        return none;
    std::vector<double> w;
    double smallest = 1e-3;
    for (double v : x) {
        double predicted = std::max(first.line.intercept + first.line.slope * v, smallest);
        w.push_back(1.0 / (predicted * predicted));
    }
    line_fit fit = weighted_line(x, y, w);
    bool falling = kind != gran_kind::excess_after;
    if (!fit.found || (falling ? fit.line.slope >= 0.0 : fit.line.slope <= 0.0))
        return none;
    fit.line.from_ml = x.front();
    fit.line.to_ml = x.back();
    for (size_t i = 0; i < x.size(); i++)
        fit.line.readings.push_back({x[i], y[i]});
    return fit;
}

}  // namespace

std::vector<gran_estimate> gran_estimates(const std::vector<titration_point> &prepared,
                                          const titration_summary &derivative, double sample_ml,
                                          std::vector<gran_line> *lines)
{
    std::vector<gran_estimate> estimates;
    double sign = derivative.direction == titration_direction::rising ? 1.0 : -1.0;
    const std::vector<equivalence_point> &found = derivative.equivalences;
    double previous_ml = 0.0;
    for (size_t k = 0; k < found.size(); k++) {
        bool weak = found[k].buffer_region || k > 0;
        gran_kind before = weak ? gran_kind::weak_before : gran_kind::strong_before;
        double from = weak ? GRAN_WEAK_FROM : GRAN_STRONG_FROM, to = weak ? GRAN_WEAK_TO : GRAN_STRONG_TO;
        gran_estimate e;
        std::vector<line_fit> fits;
        // The segments' ends from the derivative's point, then once more
        // from the lines' own.
        for (int pass = 0; pass < 2; pass++) {
        double point_ml = pass == 0 || std::isnan(e.ml) ? found[k].ml : e.ml;
        double segment = point_ml - previous_ml;
        fits.clear();
        fits.push_back(gran_fit(prepared, sign, before, previous_ml + from * segment, previous_ml + to * segment,
                                previous_ml, sample_ml));
        if (k + 1 == found.size())
            fits.push_back(gran_fit(prepared, sign, gran_kind::excess_after, point_ml + GRAN_EXCESS_FROM * segment,
                                    point_ml + GRAN_EXCESS_TO * segment, previous_ml, sample_ml));
        // The lines' weighted mean; where they disagree by more than their
        // spread, half their difference is the uncertainty.
        double weights = 0.0, sum = 0.0, lowest = INFINITY, highest = -INFINITY;
        for (const line_fit &f : fits) {
            if (!f.found)
                continue;
            double sd = std::max(f.sd, 1e-9);  // readings exactly on a line
            double w = 1.0 / (sd * sd);
            weights += w;
            sum += w * f.zero_ml;
            lowest = std::min(lowest, f.zero_ml);
            highest = std::max(highest, f.zero_ml);
        }
        if (weights > 0.0) {
            e.ml = sum / weights;
            e.sd = std::max(1.0 / std::sqrt(weights), (highest - lowest) / 2.0);
        }
        }
        if (lines != nullptr)
            for (const line_fit &f : fits)
                if (f.found)
                    lines->push_back(f.line);
        estimates.push_back(e);
        previous_ml = std::isnan(e.ml) ? found[k].ml : e.ml;
    }
    return estimates;
}
