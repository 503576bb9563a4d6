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
// A Gran line's point further from the derivative's than this many reading
// intervals misses the curve's own jump: none.
constexpr double GRAN_FROM_JUMP_INTERVALS = 1.0;
// A jump read at intervals of at most this share of its segment (a logger's
// run, a burette read every 0.2 mL) is read densely: the derivative places
// it better than lines or a model extrapolated to it, and better than a
// fit that has to guess the sample's dilution.
constexpr double DENSE_INTERVAL_SHARE = 0.015;
// There the derivative is good to a tenth of an interval: a fit further
// from it found another curve than the readings' (a temperature or a
// titrant other than it was told).
constexpr double DENSE_FIT_FROM_DERIVATIVE_INTERVALS = 0.1;
constexpr size_t MOST_FITTED_READINGS = 400;
// A proton the curve shows no point for starts this far inside the ends
// of water's range.
constexpr double UNSEEN_PKA_FROM_END = 1.5;
// A proton without a pKa (a strong acid's, a strong base's) in the charge
// balance: this far beyond the range of water, where it has fully reacted.
constexpr double STRONG_PKA_BEYOND = 3.0;
// A proton beyond the points found is kept where it brings the misfit down
// to this share at least.
constexpr double BEYOND_MISFIT_SHARE = 0.8;
// Each method's own model error, as a share of the volume: what the charge
// balance leaves out (activities, the electrode's calibration), and, larger,
// what the Gran lines' straight lines leave out (the dilution, water's own
// ions, the curve near the point).
constexpr double FIT_MODEL_SHARE = 0.002;
constexpr double GRAN_MODEL_SHARE = 0.005;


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

// The readings across the jump at a point: from the steepest interval
// between readings near it (within a reading either side of the one the
// point lies in) out while the intervals beside rise at half its slope at
// least. pH oriented so that the curve rises.
struct jump_span {
    double from_ml = NAN, to_ml = NAN;
};

jump_span jump_at(const std::vector<titration_point> &points, double sign, double ml)
{
    jump_span span;
    size_t n = points.size();
    if (n < 2 || !std::isfinite(ml))
        return span;
    auto slope = [&](size_t k) { return sign * (points[k + 1].ph - points[k].ph) / (points[k + 1].ml - points[k].ml); };
    size_t at = 0;
    while (at + 2 < n && points[at + 1].ml < ml)
        at++;
    size_t steepest = at;
    for (size_t k = at > 0 ? at - 1 : 0; k <= at + 1 && k + 1 < n; k++)
        if (slope(k) > slope(steepest))
            steepest = k;
    size_t first = steepest, last = steepest;
    while (first > 0 && slope(first - 1) >= slope(steepest) / 2.0)
        first--;
    while (last + 2 < n && slope(last + 1) >= slope(steepest) / 2.0)
        last++;
    span.from_ml = points[first].ml;
    span.to_ml = points[last + 1].ml;
    return span;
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

// The protons of the fitted model: one a point the derivative found, or
// the equivalents a molecule the chemist gave where they are more (with a
// single point, one point for them all; with more, protons whose points
// the curve does not show, as phosphoric acid's third).
size_t model_protons(size_t points, int protons)
{
    return std::max(points, static_cast<size_t>(std::max(protons, 1)));
}

// A proton that shows no point: the last an acid gives up (a rising
// curve's), the last a base takes up (a falling one's), its pKa near the
// end of water's range where a titration hardly reaches it.
double unseen_pka(titration_direction direction, double pkw)
{
    return direction == titration_direction::rising ? pkw - UNSEEN_PKA_FROM_END : UNSEEN_PKA_FROM_END;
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
            // A base's first point is its last proton's; the protons
            // beyond the points found come after them.
            size_t point = rising ? i : protons - 1 - i;
            const equivalence_point *e = point < points ? &s.equivalences[point] : nullptr;
            guess = e == nullptr ? unseen_pka(s.direction, pkw)
                                 : std::isfinite(e->half_ph) ? e->half_ph : (rising ? 1.0 : pkw - 1.0);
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

// Every jump read densely (DENSE_INTERVAL_SHARE) and evenly: the readings
// around it EVEN_READINGS on each side, their intervals within EVEN_SHARE
// of each other (a logger's, or a burette read at steady steps; uneven
// steps move the derivative's point by a good part of a step).
bool read_densely(const std::vector<titration_point> &points, const method_volumes &derivative)
{
    constexpr size_t EVEN_READINGS = 3;
    constexpr double EVEN_SHARE = 0.1;
    double previous = 0.0;
    for (size_t i = 0; i < derivative.ml.size(); i++) {
        double interval = std::sqrt(12.0) * derivative.sd[i];
        if (!(interval <= DENSE_INTERVAL_SHARE * (derivative.ml[i] - previous)))
            return false;
        previous = derivative.ml[i];
        size_t at = 0;
        while (at < points.size() && points[at].ml < derivative.ml[i])
            at++;
        if (at < EVEN_READINGS || at + EVEN_READINGS > points.size())
            return false;
        double shortest = INFINITY, longest = 0.0;
        for (size_t k = at - EVEN_READINGS; k + 1 < at + EVEN_READINGS; k++) {
            shortest = std::min(shortest, points[k + 1].ml - points[k].ml);
            longest = std::max(longest, points[k + 1].ml - points[k].ml);
        }
        if (longest > (1.0 + EVEN_SHARE) * shortest)
            return false;
    }
    return !derivative.ml.empty();
}

// Each of a method's points as close to the derivative's as a densely read
// jump places them.
bool at_dense_jumps(const method_volumes &method, const method_volumes &derivative)
{
    for (size_t i = 0; i < derivative.ml.size(); i++)
        if (!(i < method.ml.size() && std::fabs(method.ml[i] - derivative.ml[i]) <=
                                          DENSE_FIT_FROM_DERIVATIVE_INTERVALS * std::sqrt(12.0) * derivative.sd[i]))
            return false;
    return true;
}

// The method of the figures: the one asked for, or the best estimate. The
// fit where it agrees with the readings (where the jumps were read densely:
// told the sample's volume, and at the derivative's points); else, on sparse readings, the Gran plots where
// each point has one; else the derivative.
analysis_method chosen_method(const titration_report &r, const std::vector<titration_point> &points,
                              const analysis_request &request)
{
    analysis_method asked = request.method;
    if (asked == analysis_method::derivative || asked == analysis_method::gran || asked == analysis_method::fit)
        return asked;
    bool dense = read_densely(points, r.by_derivative);
    if (r.fit_agrees && (!dense || (request.sample_ml > 0.0 && at_dense_jumps(r.by_fit, r.by_derivative))))
        return analysis_method::fit;
    if (!dense && all_finite(r.by_gran.ml))
        return analysis_method::gran;
    return analysis_method::derivative;
}

// A method's volume with its variance, its own and its model's.
struct estimate {
    double ml, variance;
};

// Each method's uncertainty, once the best estimate is chosen: its own,
// its model's error, and the spread of the methods that agree with the
// readings about its volume, each weighted by its own variance (so that a
// coarse derivative hardly widens a fit, while a fit far from a Gran line
// widens the line's); a point read from the steps of a few readings alone
// no wider than those steps (the derivative's own uncertainty).
void add_model_error_and_spread(titration_report &r)
{
    method_volumes *methods[] = {&r.by_derivative, &r.by_gran, &r.by_fit};
    const double shares[] = {0.0, GRAN_MODEL_SHARE, FIT_MODEL_SHARE};
    for (size_t i = 0; i < r.by_derivative.ml.size(); i++) {
        estimate own[3];
        std::vector<estimate> agreeing;
        for (size_t m = 0; m < 3; m++) {
            const method_volumes &v = *methods[m];
            bool known = i < v.ml.size() && std::isfinite(v.ml[i]) && std::isfinite(v.sd[i]);
            double model = shares[m] * (known ? v.ml[i] : 0.0);
            own[m] = {known ? v.ml[i] : NAN, known ? v.sd[i] * v.sd[i] + model * model : NAN};
            if (known && own[m].variance > 0.0 && (methods[m] != &r.by_fit || r.fit_agrees))
                agreeing.push_back(own[m]);
        }
        for (size_t m = 0; m < 3; m++) {
            if (std::isnan(own[m].ml))
                continue;
            double weights = 0.0, scatter = 0.0;
            for (const estimate &e : agreeing) {
                weights += 1.0 / e.variance;
                scatter += (e.ml - own[m].ml) * (e.ml - own[m].ml) / e.variance;
            }
            double spread = weights > 0.0 ? scatter / weights : 0.0;
            methods[m]->sd[i] = std::sqrt(own[m].variance + spread);
        }
        // A jump read from the steps of a few readings alone lies within
        // them, whatever the others say.
        const std::vector<equivalence_point> &found = r.derivative.equivalences;
        if (i < found.size() && found[i].bracketed)
            r.by_derivative.sd[i] = std::min(r.by_derivative.sd[i], std::max(std::sqrt(own[0].variance),
                (found[i].bracket_to_ml - found[i].bracket_from_ml) / std::sqrt(12.0)));
    }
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

double concentration_uncertainty(const method_volumes &v, const analysis_request &r)
{
    std::string problem;
    double molar = concentration_from(v.ml, r, &problem);
    if (std::isnan(molar))
        return NAN;
    point_choice c = resolved_point(r.use_point, r.protons, v.ml.size());
    double volume = v.ml[c.point - 1] - (c.less > 0 ? v.ml[c.less - 1] : 0.0);
    double volume_sd = c.point - 1 < static_cast<int>(v.sd.size()) ? v.sd[c.point - 1] : NAN;
    if (c.less > 0)
        volume_sd = c.less - 1 < static_cast<int>(v.sd.size()) ? std::hypot(volume_sd, v.sd[c.less - 1]) : NAN;
    if (!std::isfinite(volume_sd))
        return NAN;
    double by_volume = volume_sd / volume, by_titrant = r.titrant_molar_sd / r.titrant_molar,
           by_sample = r.sample_ml_sd / r.sample_ml;
    return molar * std::sqrt(by_volume * by_volume + by_titrant * by_titrant + by_sample * by_sample);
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
        double sign = s.direction == titration_direction::rising ? 1.0 : -1.0;
        for (size_t i = 0; i < gran.size(); i++) {
            // A line that crosses zero away from the curve's jump (the
            // readings across it, or a reading interval from the
            // derivative's point) was drawn through readings of another
            // shape than it assumes: none.
            jump_span jump = jump_at(prepared, sign, s.equivalences[i].ml);
            bool near = std::fabs(gran[i].ml - s.equivalences[i].ml) <=
                            GRAN_FROM_JUMP_INTERVALS * std::sqrt(12.0) * r.by_derivative.sd[i] ||
                        (gran[i].ml >= jump.from_ml && gran[i].ml <= jump.to_ml);
            r.by_gran.ml.push_back(near ? gran[i].ml : NAN);
            r.by_gran.sd.push_back(near ? gran[i].sd : NAN);
        }
        r.fit_tried = true;
        // With water's pKw as the temperature gives it; then with pKw
        // fitted (a file of unknown temperature, a solution of some ionic
        // strength); then each with a proton beyond the points found and
        // the protons asked for (phosphoric acid's third: the last an acid
        // gives up, the last a base takes up). The first that agrees with
        // the readings.
        fit_start start = start_of_fit(s, request);
        fit_start more = start;
        double pkw = -same_log10(water_ion_product(more.celsius));
        if (s.direction == titration_direction::rising)
            more.pka.push_back(unseen_pka(s.direction, pkw));
        else
            more.pka.insert(more.pka.begin(), unseen_pka(s.direction, pkw));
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
        // Where the curve shows several points, the proton beyond them is
        // tried even when the model without it agrees, and kept where it
        // brings the misfit down clearly: left out, it moves the points.
        const fit_start *models[] = {&start, &more};
        for (int attempt = 0; attempt < 4; attempt++) {
            bool beyond = attempt >= 2;
            if (r.fit_agrees && (attempt % 2 == 1 || !beyond || found < 2))
                continue;
            fit_start tried = *models[attempt / 2];
            tried.fit_pkw = attempt % 2 == 1;
            fit_result result = fit_charge_balance(fitted, tried);
            bool better = !r.fit_agrees || result.misfit_per_dof < BEYOND_MISFIT_SHARE * r.fit.misfit_per_dof;
            if ((agrees(result) && better) || attempt == 0) {
                r.fit = result;
                r.fit_agrees = agrees(result);
            }
        }
        r.by_fit = fit_volumes(r.fit, found, request.protons);
    }
    r.used = chosen_method(r, prepared, request);
    add_model_error_and_spread(r);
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
    r.analyte_molar_sd = concentration_uncertainty(best, request);
    std::string ignored;
    r.fit_analyte_molar = concentration_from(r.by_fit.ml, request, &ignored);
    r.fit_analyte_molar_sd = concentration_uncertainty(r.by_fit, request);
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
