// The words and JSON of a titration's analysis: the report of the three
// methods (titration_estimate.h), as a reader and a program read them.
#include "chemistry/titration_report.h"

#include <cmath>
#include <cstdio>

namespace {

// Prints twice: the first snprintf, with no buffer, only returns the length, and the second fills
// a string of that size. The pattern must take an int precision through * and then a double.
std::string formatted(const char *pattern, int digits, double value)
{
    int length = snprintf(nullptr, 0, pattern, digits, value);
    // One character more than the text, for the zero snprintf ends with; the resize below takes it
    // off again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(&text[0], text.size(), pattern, digits, value);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string fixed(double value, int decimals)
{
    return std::isfinite(value) ? formatted("%.*f", decimals, value) : std::string("none");
}

// The # keeps trailing zeros, so 0.1 to 4 digits gives "0.1000"; significant_with_uncertainty
// counts those places.
std::string significant(double value, int digits)
{
    return std::isfinite(value) ? formatted("%#.*g", digits, value) : std::string("none");
}

// A value that is not finite stays in the list as null, so that an index still means the same
// point in every list.
std::string json_list(const std::vector<double> &values, int decimals)
{
    std::string list = "[";
    for (size_t i = 0; i < values.size(); i++)
        list += (i > 0 ? ", " : "") + json_number(values[i], decimals);
    return list + "]";
}


// best and all share the derivative's words, as they share its volumes in volumes_of.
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

// index counts from 0 and the reader from 1; a lone item gets no number, so one pKa reads "pKa"
// and not "pKa 1".
std::string numbered(const char *what, size_t index, size_t count)
{
    return count > 1 ? std::string(what) + " " + std::to_string(index + 1) : std::string(what);
}

// An uncertainty rounded up to the last digit shown, so that none reads
// as ± 0.
std::string uncertainty(double sd, int decimals)
{
    double unit = std::pow(10.0, -decimals);
    // With 2 decimals an sd of 0.012 is 1.2 units and reads 0.02, while 0.0001 is raised to one
    // unit, 0.01. The 1e-9 keeps a quotient that floating point left a hair above a whole number
    // from going up a further unit.
    return fixed(std::max(std::ceil(sd / unit - 1e-9), 1.0) * unit, decimals);
}

// An sd that is not finite drops the ± altogether; callers pass NAN for an amount taken as exact.
std::string with_uncertainty(double value, double sd, int decimals)
{
    return fixed(value, decimals) + (std::isfinite(sd) ? " ± " + uncertainty(sd, decimals) : "");
}

// Four significant digits, and the uncertainty rounded up to the last of
// them: the value is rounded once, to the place its uncertainty ends at.
std::string significant_with_uncertainty(double value, double sd)
{
    std::string shown = significant(value, 4);
    size_t point = shown.find('.');
    // In exponent form, as "1.234e-05", the characters after the point are not decimal places, so
    // the count below would be wrong; the uncertainty then gets two significant digits of its own.
    // "none" has no point and goes this way too.
    if (!std::isfinite(sd) || point == std::string::npos || shown.find('e') != std::string::npos)
        return shown + (std::isfinite(sd) ? " ± " + significant(sd, 2) : "");
    // "0.1000" has 6 characters and its point at 1, which leaves 4 decimals: an sd of 0.00012
    // becomes "0.1000 ± 0.0002".
    return shown + " ± " + uncertainty(sd, static_cast<int>(shown.size() - point - 1));
}

std::string sample_words(const titration_report &r)
{
    bool rising = r.derivative.direction == titration_direction::rising;
    return rising ? "pH rising: an acid titrated with a base" : "pH falling: a base titrated with an acid";
}

// shown is the method the chemist asked for, r.used the one whose figures fill the line; they
// differ for best and all. i indexes the report's points, and the derivative may have found fewer,
// hence the checks against its own count.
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
    // Only the derivative stays with the steps; a fit or a Gran line that
    // agrees with the readings does better than they do.
    if (r.used == analysis_method::derivative && i < r.derivative.equivalences.size() &&
        r.derivative.equivalences[i].bracketed)
        line += "  Read from the steps between the readings at " +
                fixed(r.derivative.equivalences[i].bracket_from_ml, 2) + " and " +
                fixed(r.derivative.equivalences[i].bracket_to_ml, 2) +
                " mL alone, good to ± " + uncertainty(volumes_of(r, r.used).sd[i], 2) +
                " mL: smaller steps near the jump would narrow it.\n";
    // Only a request for all three methods gets the rows below, one a method under the point's
    // line.
    if (shown != analysis_method::all)
        return line;
    for (analysis_method m : {analysis_method::derivative, analysis_method::gran, analysis_method::fit}) {
        const method_volumes &v = volumes_of(r, m);
        // A method with fewer points, or NaN at this one, reads "none". sd is read only after ml
        // has passed, so it must be at least as long as ml.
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
        // Tested before the source of the value, because NaN here stands for a strong acid's or
        // base's proton and would otherwise print as a pKa of "none". pka_sd is read only for
        // values from the fit and must then cover every pKa.
        if (std::isnan(r.pka[i]))
            lines += name + ": none, the proton of a " + strong + ".\n";
        else if (r.pka_from_fit)
            lines += name + " " + fixed(r.pka[i], 2) + ": from the fit of the whole curve (± " +
                     uncertainty(r.pka_sd[i], 2) + ").\n";
        else
            lines += name + " " + fixed(r.pka[i], 2) + ": the pH at half equivalence, after a buffer region.\n";
    }
    return lines;
}

std::string concentration_words(const titration_report &r, const analysis_request &a)
{
    // This return must stay first: the lines below index the equivalence points without a check of
    // their own, and count on a concentration existing only where its points do.
    if (std::isnan(r.analyte_molar))
        return "Concentration of the analyte: " + r.concentration_problem + ".\n";
    // Turns point 0 into the point it stands for, so that the sentence names a real one and the
    // index below does not go under zero.
    point_choice c = resolved_point(a.use_point, a.protons, r.equivalence_ml.size());
    std::string point = c.less > 0 ? "points " + std::to_string(c.point) + " less " + std::to_string(c.less)
                                   : "point " + std::to_string(c.point);
    // Points count from 1, the vector from 0. For 2 less 1, with points at 10.00 and 20.50 mL, the
    // volume is 10.50 mL.
    double volume = r.equivalence_ml[c.point - 1] - (c.less > 0 ? r.equivalence_ml[c.less - 1] : 0.0);
    // An sd of 0 in the request means exact and is passed on as NAN; as 0 it would be rounded up
    // and read as ± one unit of the last digit.
    return "Concentration of the analyte: " + significant_with_uncertainty(r.analyte_molar, r.analyte_molar_sd) +
           " mol/L (" + point + ", " + fixed(volume, 2) + " mL of " +
           significant_with_uncertainty(a.titrant_molar, a.titrant_molar_sd > 0.0 ? a.titrant_molar_sd : NAN) +
           " mol/L titrant for " + with_uncertainty(a.sample_ml, a.sample_ml_sd > 0.0 ? a.sample_ml_sd : NAN, 2) +
           " mL of sample, " + std::to_string(a.protons) +
           (a.protons == 1 ? " equivalent" : " equivalents") + " a molecule).\n";
}

// The object is left without its closing brace, so that report_json can add the fit's further
// keys; whoever calls this must close it.
std::string method_json(const method_volumes &v)
{
    return "{\"equivalence_ml\": " + json_list(v.ml, 4) + ", \"uncertainty_ml\": " + json_list(v.sd, 4);
}


}  // namespace

std::string json_number(double value, int decimals)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value))
        return "null";
    // Negative decimals ask for significant digits: -5 prints 0.123456 as 0.12346. This suits
    // concentrations, whose size may vary widely.
    if (decimals < 0)
        return formatted("%.*g", -decimals, value);
    // Beyond 1e15 a fixed notation says nothing more: all the digits.
    return std::fabs(value) < 1e15 ? formatted("%.*f", decimals, value) : formatted("%.*g", 17, value);
}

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
    // The request's method goes along, not the one used, since it decides whether each point lists
    // all three methods.
    for (size_t i = 0; i < r.equivalence_ml.size(); i++)
        words += point_line(r, i, a.method);
    words += pka_lines(r);
    words += concentration_words(r, a);
    if (!r.equivalence_ml.empty()) {
        words += "Method: " + method_words(r.used);
        // The reason for the choice is told only where the program made it; a method the chemist
        // named needs none.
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
    // Without convergence the loop does not run and both lists stay empty. A pKa the fit could not
    // determine goes in as NAN and comes out null, keeping its place among the protons.
    // pka_determined and pka_sd must be as long as the model's pka.
    for (size_t i = 0; r.fit.converged && i < r.fit.model.pka.size(); i++) {
        fit_pka.push_back(r.fit.pka_determined[i] ? r.fit.model.pka[i] : NAN);
        fit_pka_sd.push_back(r.fit.pka_determined[i] ? r.fit.pka_sd[i] : NAN);
    }
    // Carries on the object method_json left open and closes it at the end, so it goes in below
    // without another brace.
    std::string fit = method_json(r.by_fit) + ", \"pka\": " + json_list(fit_pka, 3) +
                      ", \"pka_uncertainty\": " + json_list(fit_pka_sd, 3) +
                      ", \"analyte_molar\": " + json_number(r.fit_analyte_molar, -6) +
                      ", \"analyte_molar_uncertainty\": " + json_number(r.fit_analyte_molar_sd, -3) +
                      ", \"residual\": " + json_number(r.fit.converged ? r.fit.residual_ph : NAN, 4) +
                      ", \"consistent\": " + (r.fit_agrees ? "true" : "false") + "}";
    // The last two braces close "methods" and the whole object. runs_json cuts off the first and
    // the last character to add keys, so the text must begin and end with the outer braces, with
    // nothing around them.
    return "{\"equivalence_ml\": " + json_list(r.equivalence_ml, 3) +
           ", \"equivalence_ph\": " + json_list(r.equivalence_ph, 3) +
           ", \"half_equivalence_ph\": " + json_list(r.half_equivalence_ph, 3) +
           ", \"analyte_molar\": " + json_number(r.analyte_molar, -5) +
           ", \"analyte_molar_uncertainty\": " + json_number(r.analyte_molar_sd, -3) +
           ", \"points\": " + std::to_string(s.points) +
           ", \"method\": \"" + method_name(r.used) + "\"" +
           ", \"direction\": \"" + (s.direction == titration_direction::rising ? "rising" : "falling") + "\"" +
           ", \"pka\": " + json_list(r.pka, 3) +
           ", \"protons\": " + std::to_string(a.protons) +
           ", \"use_point\": \"" + point_choice_text(resolved_point(a.use_point, a.protons, r.equivalence_ml.size())) + "\"" +
           ", \"methods\": {\"derivative\": " + method_json(r.by_derivative) + "}, \"gran\": " +
           method_json(r.by_gran) + "}, \"fit\": " + fit + "}}";
}
