#include "chemistry/titration_estimate.h"

#include "chemistry/internal/same_math.h"
#include "chemistry/internal/titration_fit.h"
#include "chemistry/internal/titration_gran.h"
#include "chemistry/ph_standards.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double DEFAULT_CELSIUS = 25.0;
constexpr double DEFAULT_TITRANT_MOLAR = 0.1;
// A fit whose points lie further from the curve's jumps than this many
// reading intervals found another chemistry than the curve's (a proton
// the titration never reaches): it is not used.
constexpr double FIT_FROM_JUMP_INTERVALS = 2.0;
// A Gran line's point further from the derivative's than this share of its
// segment (or those intervals) is none.
constexpr double GRAN_FROM_JUMP_SHARE = 0.1;
constexpr size_t MOST_FITTED_READINGS = 400;
// A proton without a pKa (a strong acid's, a strong base's) in the charge
// balance: this far beyond the range of water, where it has fully reacted.
constexpr double STRONG_PKA_BEYOND = 3.0;


// Linear interpolation in readings ordered by volume; NaN outside them.
double reading_at(const std::vector<titration_point> &points, double ml)
{
    if (points.empty() || !(ml >= points.front().ml && ml <= points.back().ml))
        return NAN;
    for (size_t i = 1; i < points.size(); i++)
        if (points[i].ml >= ml) {
            double part = (ml - points[i - 1].ml) / (points[i].ml - points[i - 1].ml);
            return points[i - 1].ph + part * (points[i].ph - points[i - 1].ph);
        }
    return points.back().ph;
}

// The derivative's volume is good to about a reading interval: its
// uncertainty that of a value spread evenly over the interval the point
// lies in.
method_volumes derivative_volumes(const titration_summary &s, const std::vector<titration_point> &points)
{
    method_volumes v;
    for (const equivalence_point &e : s.equivalences) {
        double interval = NAN;
        for (size_t i = 1; i < points.size(); i++)
            if (points[i].ml >= e.ml) {
                interval = points[i].ml - points[i - 1].ml;
                break;
            }
        v.ml.push_back(e.ml);
        v.sd.push_back(interval / std::sqrt(12.0));
    }
    return v;
}

// The protons of the fitted model: one a point the derivative found, or,
// with a single point, the equivalents a molecule the chemist gave.
size_t model_protons(size_t points, int protons)
{
    return points == 1 ? static_cast<size_t>(std::max(protons, 1)) : points;
}

fit_start start_of_fit(const titration_summary &s, const analysis_request &r)
{
    fit_start f;
    size_t points = s.equivalences.size();
    size_t protons = model_protons(points, r.protons);
    f.direction = s.direction;
    f.celsius = std::isnan(r.celsius) ? DEFAULT_CELSIUS : r.celsius;
    // Without the sample's volume, the dilution is that of a sample as
    // large as the titrant at the last point.
    f.sample_ml = r.sample_ml > 0.0 ? r.sample_ml : s.equivalences.back().ml;
    f.fit_titrant = !(r.titrant_molar > 0.0);
    f.titrant_molar = f.fit_titrant ? DEFAULT_TITRANT_MOLAR : r.titrant_molar;
    f.first_equivalence_ml = s.equivalences.front().ml / (points == 1 ? static_cast<double>(protons) : 1.0);
    f.noise_ph = s.noise_ph;
    double pkw = -same_log10(water_ion_product(f.celsius));
    bool rising = s.direction == titration_direction::rising;
    for (size_t i = 0; i < protons; i++) {
        double guess;
        if (points == 1) {
            const equivalence_point &e = s.equivalences.front();
            double centre = e.buffer_region && std::isfinite(e.half_ph) ? e.half_ph : (rising ? 1.0 : pkw - 1.0);
            guess = centre + (static_cast<double>(i) - static_cast<double>(protons - 1) / 2.0);
        } else {
            // A base's first point is its last proton's.
            const equivalence_point &e = s.equivalences[rising ? i : protons - 1 - i];
            guess = std::isfinite(e.half_ph) ? e.half_ph : (rising ? 1.0 : pkw - 1.0);
        }
        f.pka.push_back(guess);
    }
    return f;
}

method_volumes fit_volumes(const fit_result &fit, size_t points, int protons)
{
    method_volumes v;
    size_t model = model_protons(points, protons);
    for (size_t k = 1; k <= points; k++) {
        double protons_at = points == 1 ? static_cast<double>(model) : static_cast<double>(k);
        bool usable = fit.converged;
        v.ml.push_back(usable ? protons_at * fit.model.first_equivalence_ml : NAN);
        v.sd.push_back(usable ? protons_at * fit.first_equivalence_sd : NAN);
    }
    return v;
}

bool all_finite(const std::vector<double> &values)
{
    return !values.empty() &&
           std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The pH at each equivalence point: that of the solution the titration
// has made there, which the charge balance gives, not a line drawn
// across the jump (where the pH changes most with the volume, so that a
// volume a little off, or readings a step apart, would move it by a pH
// or more). The fitted curve at its own points where the fit agrees with
// the readings; else the balance of what the readings show: the pKa at
// half equivalence (a strong proton where there is none), the sample and
// titrant as given or as the fit assumes them.
std::vector<double> equivalence_ph(const titration_report &r, const method_volumes &best,
                                   const analysis_request &request)
{
    std::vector<double> ph;
    if (r.fit_agrees) {
        for (size_t i = 0; i < best.ml.size(); i++)
            ph.push_back(i < r.by_fit.ml.size() ? model_ph_at_volume(r.fit.model, r.by_fit.ml[i]) : NAN);
        return ph;
    }
    const titration_summary &s = r.derivative;
    charge_balance_model m;
    m.direction = s.direction;
    m.kw = water_ion_product(std::isnan(request.celsius) ? DEFAULT_CELSIUS : request.celsius);
    m.titrant_molar = request.titrant_molar > 0.0 ? request.titrant_molar : DEFAULT_TITRANT_MOLAR;
    double pkw = -same_log10(m.kw);
    bool rising = s.direction == titration_direction::rising;
    for (double pka : r.pka)
        m.pka.push_back(std::isfinite(pka) ? pka : (rising ? -STRONG_PKA_BEYOND : pkw + STRONG_PKA_BEYOND));
    for (size_t i = 0; i < best.ml.size(); i++) {
        double ml = best.ml[i];
        if (!std::isfinite(ml) || m.pka.empty()) {
            ph.push_back(NAN);
            continue;
        }
        // Point i + 1 is where i + 1 protons have reacted.
        m.sample_ml = request.sample_ml > 0.0 ? request.sample_ml : s.equivalences.back().ml;
        m.first_equivalence_ml = ml / static_cast<double>(std::min(i + 1, m.pka.size()));
        ph.push_back(model_ph_at_volume(m, ml));
    }
    return ph;
}

}  // namespace

const char *method_name(analysis_method m)
{
    switch (m) {
    case analysis_method::derivative: return "derivative";
    case analysis_method::gran: return "gran";
    case analysis_method::fit: return "fit";
    case analysis_method::all: return "all";
    case analysis_method::best: break;
    }
    return "best";
}

const method_volumes &volumes_of(const titration_report &r, analysis_method m)
{
    if (m == analysis_method::fit)
        return r.by_fit;
    if (m == analysis_method::gran)
        return r.by_gran;
    return r.by_derivative;
}

namespace {

// The method of the figures: the one asked for, or the best estimate.
analysis_method chosen_method(const titration_report &r, analysis_method asked)
{
    if (asked == analysis_method::derivative || asked == analysis_method::gran || asked == analysis_method::fit)
        return asked;
    if (r.fit_agrees)
        return analysis_method::fit;
    if (all_finite(r.by_gran.ml))
        return analysis_method::gran;
    return analysis_method::derivative;
}

}  // namespace

point_choice resolved_point(const point_choice &choice, int protons, size_t found)
{
    if (choice.point > 0)
        return choice;
    point_choice c = choice;
    // Where the curve shows one point for them all (sulfuric acid's), that
    // one; else the point where that many protons have reacted, found or
    // not (never another point's volume for them).
    c.point = found <= 1 ? 1 : std::max(protons, 1);
    return c;
}

std::string point_choice_text(const point_choice &c)
{
    return std::to_string(c.point) + (c.less > 0 ? "-" + std::to_string(c.less) : "");
}

double concentration_from(const std::vector<double> &ml, const analysis_request &r, std::string *problem)
{
    if (!(r.sample_ml > 0.0) || !(r.titrant_molar > 0.0)) {
        *problem = "give --sample-ml and --titrant-molar to compute it";
        return NAN;
    }
    if (ml.empty()) {
        *problem = "not computable without an equivalence point";
        return NAN;
    }
    point_choice c = resolved_point(r.use_point, r.protons, ml.size());
    if (static_cast<size_t>(c.point) > ml.size()) {
        *problem = "no equivalence point " + std::to_string(c.point) + " (" + std::to_string(ml.size()) + " found)";
        return NAN;
    }
    double volume = ml[c.point - 1] - (c.less > 0 ? ml[c.less - 1] : 0.0);
    if (!(volume > 0.0)) {
        *problem = "no volume at the point asked for";
        return NAN;
    }
    problem->clear();
    return r.titrant_molar * volume / (static_cast<double>(std::max(r.protons, 1)) * r.sample_ml);
}

titration_report analyse_report(const std::vector<titration_point> &points, const analysis_request &request)
{
    titration_report r;
    size_t spikes = 0;
    std::vector<titration_point> prepared = without_spikes(prepared_points(points), &spikes);
    r.derivative = derivative_summary(points);
    const titration_summary &s = r.derivative;
    size_t found = s.equivalences.size();
    r.by_derivative = derivative_volumes(s, prepared);
    if (found > 0) {
        double sample_ml = request.sample_ml > 0.0 ? request.sample_ml : s.equivalences.back().ml;
        std::vector<gran_estimate> gran = gran_estimates(prepared, s, sample_ml, &r.gran_lines);
        for (size_t i = 0; i < gran.size(); i++) {
            // A line that crosses zero far from the curve's jump was drawn
            // through readings of another shape than it assumes: none.
            double segment = s.equivalences[i].ml - (i > 0 ? s.equivalences[i - 1].ml : 0.0);
            bool near = std::fabs(gran[i].ml - s.equivalences[i].ml) <=
                        std::max(GRAN_FROM_JUMP_SHARE * segment,
                                 FIT_FROM_JUMP_INTERVALS * std::sqrt(12.0) * r.by_derivative.sd[i]);
            r.by_gran.ml.push_back(near ? gran[i].ml : NAN);
            r.by_gran.sd.push_back(near ? gran[i].sd : NAN);
        }
        r.fit_tried = true;
        // With water's pKw as the temperature gives it; then with pKw
        // fitted (a file of unknown temperature, a solution of some ionic
        // strength); then each with a proton beyond the points found
        // (phosphoric acid's third: the last an acid gives up, the last a
        // base takes up). The first that agrees with the readings.
        fit_start start = start_of_fit(s, request);
        fit_start more = start;
        double pkw = -same_log10(water_ion_product(more.celsius));
        if (s.direction == titration_direction::rising)
            more.pka.push_back(pkw - 1.5);
        else
            more.pka.insert(more.pka.begin(), 1.5);
        auto agrees = [&](const fit_result &fit) {
            method_volumes v = fit_volumes(fit, found, request.protons);
            bool near = fit.consistent && all_finite(v.ml);
            for (size_t i = 0; near && i < found; i++)
                near = std::fabs(v.ml[i] - r.by_derivative.ml[i]) <=
                       FIT_FROM_JUMP_INTERVALS * std::sqrt(12.0) * r.by_derivative.sd[i];
            return near;
        };
        // Many readings are thinned for the fit to every few, evenly: its
        // work grows with them, its accuracy hardly beyond some hundreds.
        std::vector<titration_point> fitted;
        size_t every = (prepared.size() + MOST_FITTED_READINGS - 1) / MOST_FITTED_READINGS;
        for (size_t i = 0; i < prepared.size(); i += every)
            fitted.push_back(prepared[i]);
        const fit_start *models[] = {&start, &more};
        for (int attempt = 0; attempt < 4 && !r.fit_agrees; attempt++) {
            fit_start tried = *models[attempt / 2];
            tried.fit_pkw = attempt % 2 == 1;
            fit_result result = fit_charge_balance(fitted, tried);
            if (agrees(result) || attempt == 0) {
                r.fit = result;
                r.fit_agrees = agrees(result);
            }
        }
        r.by_fit = fit_volumes(r.fit, found, request.protons);
    }
    r.used = chosen_method(r, request.method);
    const method_volumes &best = volumes_of(r, r.used);
    r.equivalence_ml = best.ml;
    double previous = 0.0;
    for (double ml : best.ml) {
        r.half_equivalence_ph.push_back(reading_at(prepared, (previous + ml) / 2.0));
        previous = std::isfinite(ml) ? ml : previous;
    }
    if (r.fit_agrees) {
        r.pka_from_fit = true;
        for (size_t i = 0; i < r.fit.model.pka.size(); i++) {
            bool determined = r.fit.pka_determined[i];
            r.pka.push_back(determined ? r.fit.model.pka[i] : NAN);
            r.pka_sd.push_back(determined ? r.fit.pka_sd[i] : NAN);
        }
    } else {
        for (const equivalence_point &e : s.equivalences) {
            r.pka.push_back(e.buffer_region ? e.half_ph : NAN);
            r.pka_sd.push_back(NAN);
        }
        if (s.direction == titration_direction::falling)
            std::reverse(r.pka.begin(), r.pka.end());
    }
    r.equivalence_ph = equivalence_ph(r, best, request);
    r.analyte_molar = concentration_from(r.equivalence_ml, request, &r.concentration_problem);
    std::string ignored;
    r.fit_analyte_molar = concentration_from(r.by_fit.ml, request, &ignored);
    return r;
}

std::string request_problem(double sample_ml, double titrant_molar, int protons)
{
    if (!std::isnan(sample_ml) && !(sample_ml > 0.0 && sample_ml <= LARGEST_SAMPLE_ML))
        return "the sample's volume is a number of mL above 0 and up to " + std::to_string(static_cast<int>(LARGEST_SAMPLE_ML));
    if (!std::isnan(titrant_molar) && !(titrant_molar > 0.0 && titrant_molar <= LARGEST_MOLAR))
        return "the titrant's concentration is a number of mol/L above 0 and up to " + std::to_string(static_cast<int>(LARGEST_MOLAR));
    if (protons < 0 || protons > MOST_PROTONS)
        return "the equivalents a molecule are a whole number from 1 to " + std::to_string(MOST_PROTONS);
    return "";
}
