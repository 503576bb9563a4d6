#include "titration_report.h"

#include "ph_standards.h"

#include "same_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

std::string formatted(const char *pattern, int digits, double value)
{
    int length = snprintf(nullptr, 0, pattern, digits, value);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(&text[0], text.size(), pattern, digits, value);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string fixed(double value, int decimals)
{
    return std::isfinite(value) ? formatted("%.*f", decimals, value) : std::string("none");
}

std::string significant(double value, int digits)
{
    return std::isfinite(value) ? formatted("%#.*g", digits, value) : std::string("none");
}

std::string json_list(const std::vector<double> &values, int decimals)
{
    std::string list = "[";
    for (size_t i = 0; i < values.size(); i++)
        list += (i > 0 ? ", " : "") + json_number(values[i], decimals);
    return list + "]";
}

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

bool is_count(const std::string &text, int *value)
{
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned>(c - '0') < 10U;
        }))
        return false;
    *value = std::atoi(text.c_str());
    return *value >= 1;
}

}  // namespace

std::string json_number(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    if (decimals < 0)
        return formatted("%.*g", -decimals, value);
    // Beyond 1e15 a fixed notation says nothing more: all the digits.
    return std::fabs(value) < 1e15 ? formatted("%.*f", decimals, value) : formatted("%.*g", 17, value);
}

std::string json_text(const std::string &text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

bool parse_method(const std::string &text, analysis_method *method)
{
    for (analysis_method m : {analysis_method::best, analysis_method::derivative, analysis_method::gran,
                              analysis_method::fit, analysis_method::all})
        if (text == method_name(m)) {
            *method = m;
            return true;
        }
    return false;
}

bool parse_point_choice(const std::string &text, point_choice *choice)
{
    size_t dash = text.find('-');
    point_choice c;
    if (dash == std::string::npos)
        return is_count(text, &c.point) && (*choice = c, true);
    if (!is_count(text.substr(0, dash), &c.point) || !is_count(text.substr(dash + 1), &c.less) ||
        c.less >= c.point)
        return false;
    *choice = c;
    return true;
}

point_choice resolved_point(const point_choice &choice, int protons, size_t found)
{
    if (choice.point > 0)
        return choice;
    point_choice c = choice;
    size_t n = static_cast<size_t>(std::max(protons, 1));
    c.point = found <= 1 ? 1 : static_cast<int>(std::min(n, found));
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
        r.equivalence_ph.push_back(reading_at(prepared, ml));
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
    r.analyte_molar = concentration_from(r.equivalence_ml, request, &r.concentration_problem);
    std::string ignored;
    r.fit_analyte_molar = concentration_from(r.by_fit.ml, request, &ignored);
    return r;
}

namespace {

std::string method_words(analysis_method m)
{
    switch (m) {
    case analysis_method::fit: return "the fit of the whole curve by the charge balance";
    case analysis_method::gran: return "the Gran plots";
    default: break;
    }
    return "the derivative (least-squares parabolas through " + std::to_string(SMOOTHING_READINGS) +
           " readings, equivalence where the second derivative crosses zero)";
}

std::string numbered(const char *what, size_t index, size_t count)
{
    return count > 1 ? std::string(what) + " " + std::to_string(index + 1) : std::string(what);
}

std::string with_uncertainty(double value, double sd, int decimals)
{
    return fixed(value, decimals) + (std::isfinite(sd) ? " ± " + fixed(sd, decimals) : "");
}

std::string sample_words(const titration_report &r)
{
    bool rising = r.derivative.direction == titration_direction::rising;
    return rising ? "pH rising: an acid titrated with a base" : "pH falling: a base titrated with an acid";
}

std::string point_line(const titration_report &r, size_t i, analysis_method shown)
{
    size_t count = r.equivalence_ml.size();
    bool rising = r.derivative.direction == titration_direction::rising;
    std::string line = numbered("Equivalence point", i, count) + ": " + fixed(r.equivalence_ml[i], 2) +
                       " mL at pH " + fixed(r.equivalence_ph[i], 2) + " (" + method_name(r.used);
    if (i < r.derivative.equivalences.size())
        line += std::string("; steepest ") + (rising ? "rise " : "fall ") +
                fixed(r.derivative.equivalences[i].steepest_slope, 2) + " pH/mL";
    line += ").\n";
    if (shown != analysis_method::all)
        return line;
    for (analysis_method m : {analysis_method::derivative, analysis_method::gran, analysis_method::fit}) {
        const method_volumes &v = volumes_of(r, m);
        line += std::string("  ") + method_name(m) + ": " +
                (i < v.ml.size() && std::isfinite(v.ml[i]) ? with_uncertainty(v.ml[i], v.sd[i], 3) + " mL"
                                                           : std::string("none")) + "\n";
    }
    return line;
}

std::string pka_lines(const titration_report &r)
{
    std::string lines;
    bool rising = r.derivative.direction == titration_direction::rising;
    const char *strong = rising ? "strong acid" : "strong base";
    for (size_t i = 0; i < r.pka.size(); i++) {
        std::string name = numbered("pKa", i, r.pka.size());
        if (std::isnan(r.pka[i]))
            lines += name + ": none, the proton of a " + strong + ".\n";
        else if (r.pka_from_fit)
            lines += name + " " + fixed(r.pka[i], 2) + ": from the fit of the whole curve (± " +
                     fixed(r.pka_sd[i], 2) + ").\n";
        else
            lines += name + " " + fixed(r.pka[i], 2) + ": the pH at half equivalence, after a buffer region.\n";
    }
    return lines;
}

std::string concentration_words(const titration_report &r, const analysis_request &a)
{
    if (std::isnan(r.analyte_molar))
        return "Concentration of the analyte: " + r.concentration_problem + ".\n";
    point_choice c = resolved_point(a.use_point, a.protons, r.equivalence_ml.size());
    std::string point = c.less > 0 ? "points " + std::to_string(c.point) + " less " + std::to_string(c.less)
                                   : "point " + std::to_string(c.point);
    double volume = r.equivalence_ml[c.point - 1] - (c.less > 0 ? r.equivalence_ml[c.less - 1] : 0.0);
    return "Concentration of the analyte: " + significant(r.analyte_molar, 4) + " mol/L (" + point + ", " +
           fixed(volume, 2) + " mL of " + significant(a.titrant_molar, 4) + " mol/L titrant for " +
           fixed(a.sample_ml, 2) + " mL of sample, " + std::to_string(a.protons) +
           (a.protons == 1 ? " equivalent" : " equivalents") + " a molecule).\n";
}

std::string method_json(const method_volumes &v)
{
    return "{\"equivalence_ml\": " + json_list(v.ml, 4) + ", \"uncertainty_ml\": " + json_list(v.sd, 4);
}

}  // namespace

std::string report_words(const titration_report &r, const analysis_request &a)
{
    const titration_summary &s = r.derivative;
    std::string words = "Titration of " + std::to_string(s.points) + " readings, " + fixed(s.first_ml, 2) +
                        " to " + fixed(s.last_ml, 2) + " mL, " + sample_words(r) + ".\n";
    if (s.spikes_left_out > 0)
        words += "Left out: " + std::to_string(s.spikes_left_out) + " readings " + fixed(SPIKE_PH, 1) +
                 " pH or more above or below both their neighbours.\n";
    if (r.equivalence_ml.empty())
        words += std::string("No equivalence point: no steep ") + (s.direction == titration_direction::rising ? "rise" : "fall") +
                 " of the pH stands out of the noise and spreads as a titration's.\n";
    for (size_t i = 0; i < r.equivalence_ml.size(); i++)
        words += point_line(r, i, a.method);
    words += pka_lines(r);
    words += concentration_words(r, a);
    if (!r.equivalence_ml.empty()) {
        words += "Method: " + method_words(r.used);
        if (a.method == analysis_method::best || a.method == analysis_method::all)
            words += r.used == analysis_method::fit ? ", which agrees with the readings within their noise"
                                                    : (r.fit_tried ? ", as the fit does not agree with the readings"
                                                                   : "");
        words += ".\n";
    }
    return words;
}

std::string report_json(const titration_report &r, const analysis_request &a)
{
    const titration_summary &s = r.derivative;
    std::vector<double> fit_pka, fit_pka_sd;
    for (size_t i = 0; r.fit.converged && i < r.fit.model.pka.size(); i++) {
        fit_pka.push_back(r.fit.pka_determined[i] ? r.fit.model.pka[i] : NAN);
        fit_pka_sd.push_back(r.fit.pka_determined[i] ? r.fit.pka_sd[i] : NAN);
    }
    std::string fit = method_json(r.by_fit) + ", \"pka\": " + json_list(fit_pka, 3) +
                      ", \"pka_uncertainty\": " + json_list(fit_pka_sd, 3) +
                      ", \"analyte_molar\": " + json_number(r.fit_analyte_molar, -6) +
                      ", \"residual\": " + json_number(r.fit.converged ? r.fit.residual_ph : NAN, 4) +
                      ", \"consistent\": " + (r.fit_agrees ? "true" : "false") + "}";
    return "{\"equivalence_ml\": " + json_list(r.equivalence_ml, 3) +
           ", \"equivalence_ph\": " + json_list(r.equivalence_ph, 3) +
           ", \"half_equivalence_ph\": " + json_list(r.half_equivalence_ph, 3) +
           ", \"analyte_molar\": " + json_number(r.analyte_molar, -5) +
           ", \"points\": " + std::to_string(s.points) +
           ", \"method\": \"" + method_name(r.used) + "\"" +
           ", \"direction\": \"" + (s.direction == titration_direction::rising ? "rising" : "falling") + "\"" +
           ", \"pka\": " + json_list(r.pka, 3) +
           ", \"protons\": " + std::to_string(a.protons) +
           ", \"use_point\": \"" + point_choice_text(resolved_point(a.use_point, a.protons, r.equivalence_ml.size())) + "\"" +
           ", \"methods\": {\"derivative\": " + method_json(r.by_derivative) + "}, \"gran\": " +
           method_json(r.by_gran) + "}, \"fit\": " + fit + "}}";
}

std::string request_problem(double sample_ml, double titrant_molar, int protons)
{
    if (!std::isnan(sample_ml) && !(sample_ml > 0.0 && sample_ml <= LARGEST_SAMPLE_ML))
        return "the sample's volume is a number of mL above 0 and up to " + fixed(LARGEST_SAMPLE_ML, 0);
    if (!std::isnan(titrant_molar) && !(titrant_molar > 0.0 && titrant_molar <= LARGEST_MOLAR))
        return "the titrant's concentration is a number of mol/L above 0 and up to " + fixed(LARGEST_MOLAR, 0);
    if (protons < 0 || protons > MOST_PROTONS)
        return "the equivalents a molecule are a whole number from 1 to " + std::to_string(MOST_PROTONS);
    return "";
}
