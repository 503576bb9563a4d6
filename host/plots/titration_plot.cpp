/*
 * Writes gnuplot scripts as text and hands them to run_gnuplot, which puts the picture into the
 * PNG. The data travel inside the script as named blocks ($curve, $fit, $marks, $halves, $gran0
 * and on), so each block has to stand before the plot command that names it. For a titration the
 * points are prepared and smoothed first, then the report's best estimate is laid over the
 * derivative's summary, and title, marks and legend are all drawn from that one merged summary.
 * The Gran plots take everything from the report.
 */
#include "plots/titration_plot.h"

#include "plots/gnuplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// A text inside a gnuplot single-quoted string, where a quote is doubled
// and nothing else is special.
std::string gnuplot_quoted(const std::string &text)
{
    // The source can be a file's name, and a lone quote in it would end the string early:
    // bob's.csv becomes 'bob''s.csv'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// PATTERN must take exactly one double. The result is cut at 63 characters, so a long script line
// has to be joined from several calls: the arrow's second half in marks() has 48 fixed characters,
// which leaves 15 for the number.
std::string format(const char *pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// One equivalence point in a buffer region gives, for example, "Titration (run.csv): equivalence
// at 10.00 mL (pH 8.70); pKa 4.76".
std::string plot_title(const titration_summary &s, const std::string &source)
{
    std::string lead = "Titration (" + source + "):";
    if (s.equivalences.empty())
        return lead + " no equivalence point found";
    std::string title = lead + " equivalence at";
    for (size_t i = 0; i < s.equivalences.size(); i++)
        title += (i > 0 ? "," : "") + format(" %.2f mL", s.equivalences[i].ml) +
                 format(" (pH %.2f)", s.equivalences[i].ph);
    // The first pKa is led in by "; pKa" and later ones by a comma, so without a pKa the word does
    // not appear.
    const char *pka_lead = "; pKa";
    for (const equivalence_point &e : s.equivalences)
        if (e.buffer_region && !std::isnan(e.half_ph)) {
            title += pka_lead + format(" %.2f", e.half_ph);
            pka_lead = ",";
        }
    return title;
}

// The readings and the size of the smoothed slope, one line a reading.
std::string curve_block(const smoothed_curve &curve)
{
    // Column 2 is drawn against the left axis and column 3 against the right one; script_for()
    // picks them by number.
    std::string block = "$curve << EOD\n";
    for (size_t i = 0; i < curve.ml.size(); i++)
        block += format("%.5f", curve.ml[i]) + format(" %.4f", curve.ph[i]) +
                 format(" %.5f\n", std::fabs(curve.slope[i]));
    return block + "EOD\n";
}

// The points as the report's best estimate has them, in the derivative's
// summary shape that the marks are drawn from.
titration_summary best_estimate(const titration_report &r)
{
    // Starting from the copy keeps what the report does not replace, such as buffer_region, and
    // any point beyond the end of the report's list.
    titration_summary s = r.derivative;
    for (size_t i = 0; i < s.equivalences.size() && i < r.equivalence_ml.size(); i++) {
        equivalence_point &e = s.equivalences[i];
        // Without a finite volume from the report, the derivative's own point stays as it is.
        if (!std::isfinite(r.equivalence_ml[i]))
            continue;
        // Half equivalence lies midway between the equivalence before and this one, the first
        // counted from 0 mL: points at 10 and 20 mL have their halves at 5 and 15 mL.
        double previous = i == 0 ? 0.0 : r.equivalence_ml[i - 1];
        e.ml = r.equivalence_ml[i];
        e.ph = r.equivalence_ph[i];
        e.half_ml = (previous + e.ml) / 2.0;
        e.half_ph = r.half_equivalence_ph[i];
    }
    return s;
}

// The fitted curve, at 400 volumes over the readings' range.
std::string fit_block(const smoothed_curve &curve, const titration_report &r)
{
    // Without this block the script must not name $fit; script_for() tests the convergence for
    // itself, and plot_titration() has already turned an empty curve away.
    if (!r.fit.converged || curve.ml.empty())
        return "";
    std::string block = "$fit << EOD\n";
    double first = curve.ml.front(), last = curve.ml.back();
    // Both ends are included, so 400 steps give 401 points: from 0 to 25 mL they lie 0.0625 mL
    // apart.
    for (int i = 0; i <= 400; i++) {
        double ml = first + (last - first) * i / 400.0;
        block += format("%.5f", ml) + format(" %.4f\n", model_ph_at_volume(r.fit.model, ml));
    }
    return block + "EOD\n";
}

// The arrows and labels are settings that the next plot command draws; the two blocks hold the
// same points for the symbols and their legend entries.
std::string marks(const titration_summary &s)
{
    std::string script;
    for (const equivalence_point &e : s.equivalences) {
        script += format("set arrow from %.4f, graph 0", e.ml) + format(" to %.4f, graph 1 nohead dt 2 lw 2 lc rgb '#c0392b'\n", e.ml);
        // Double quotes here, because gnuplot turns \n into a line break only in a double-quoted
        // string.
        script += format("set label \"%.2f mL", e.ml) + format("\\npH %.2f\"", e.ph) + format(" at %.4f,", e.ml) +
                  format(" %.4f offset 2,-1.5 boxed front tc rgb '#c0392b'\n", e.ph);
        // The same test decides on a pKa in plot_title(), in $halves and in script_for(); they
        // must change together, or the title, labels and legend disagree.
        if (e.buffer_region && !std::isnan(e.half_ph))
            script += format("set label 'pKa %.2f'", e.half_ph) + format(" at %.4f,", e.half_ml) +
                      format(" %.4f offset 0,1.5 center boxed front\n", e.half_ph);
    }
    // Both blocks are written even when they have no rows; script_for() names them only when there
    // is something to draw.
    script += "$marks << EOD\n";
    for (const equivalence_point &e : s.equivalences)
        script += format("%.4f", e.ml) + format(" %.4f 0\n", e.ph);
    script += "EOD\n$halves << EOD\n";
    for (const equivalence_point &e : s.equivalences)
        if (e.buffer_region && !std::isnan(e.half_ph))
            script += format("%.4f", e.half_ml) + format(" %.4f\n", e.half_ph);
    return script + "EOD\n";
}

// Settings come first, then the data blocks and marks, and the single plot command last, since it
// draws with what has been set and defined by then.
std::string script_for(const smoothed_curve &curve, const titration_report &r, const std::string &source)
{
    titration_summary s = best_estimate(r);
    // The fitted curve first, wide and light, so that the readings on it
    // stay in sight.
    std::string plots = r.fit.converged
                            ? "plot $fit using 1:2 with lines lw 7 lc rgb '#d2b4de' title 'fit by the charge balance', "
                            : "plot ";
    plots += "$curve using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb '#2c3e50' title 'pH', "
             "$curve using 1:3 axes x1y2 with lines lw 2 lc rgb '#2980b9' title '|dpH/dV| (smoothed)'";
    if (!s.equivalences.empty())
        plots += ", $marks using 1:2 with points pt 7 ps 2 lc rgb '#c0392b' title 'equivalence point'";
    bool any_pka = false;
    for (const equivalence_point &e : s.equivalences)
        any_pka = any_pka || (e.buffer_region && !std::isnan(e.half_ph));
    if (any_pka)
        plots += ", $halves using 1:2 with points pt 9 ps 2 lc rgb '#27ae60' title 'half equivalence: pH = pKa'";
    // The slope's axis with a margin below its zero and above its peak, so
    // that no part of the curve lies on the frame.
    double steepest = 0.0;
    // A slope that is not finite is passed over, so that it cannot spoil the axis range.
    for (double slope : curve.slope)
        steepest = std::isfinite(slope) && std::fabs(slope) > steepest ? std::fabs(slope) : steepest;
    // A flat curve would otherwise give a range from 0 to 0.
    if (steepest <= 0.0)
        steepest = 1.0;
    // A peak of 20 pH per mL gives the range [-1:22].
    std::string slope_range = format("set y2range [%.4g:", -steepest / 20) + format("%.4g]\n", steepest * 1.1);
    // With noenhanced an underscore in the source's name is printed as it is instead of starting a
    // subscript. The pH axis is fixed, 0 to 14 with half a unit to spare at both ends, so plots of
    // different titrations compare directly.
    return "set terminal pngcairo size 1000,700 font ',12' noenhanced\n"
           "set encoding utf8\n"
           "set title " + gnuplot_quoted(plot_title(s, source)) + "\n"
           "set xlabel 'titrant added (mL)'\nset ylabel 'pH'\nset y2label '|dpH/dV| (pH per mL)'\n"
           "set ytics nomirror\nset y2tics\nset yrange [-0.5:14.5]\n" + slope_range +
           // A margin on either side of the volumes, so that no reading lies on the frame.
           "set offsets graph 0.02, graph 0.02, 0, 0\n"
           "set grid\nset key outside below horizontal\nset style textbox opaque noborder\n" +
           curve_block(curve) + fit_block(curve, r) + marks(s) + plots + "\n";
}

// Each line gets a block of its readings and two plot elements in one colour: the points, and the
// straight line through them. The readings carry the Gran function's value in their ph field.
std::string gran_script(const titration_report &r)
{
    std::string blocks, plots;
    const char *colours[] = {"#2c3e50", "#c0392b", "#27ae60", "#8e44ad", "#d35400"};
    for (size_t i = 0; i < r.gran_lines.size(); i++) {
        const gran_line &line = r.gran_lines[i];
        std::string name = "$gran" + std::to_string(i);
        blocks += name + " << EOD\n";
        for (const titration_point &p : line.readings)
            blocks += format("%.5f", p.ml) + format(" %.6g\n", p.ph);
        blocks += "EOD\n";
        // The volume where intercept + slope * x is zero: intercept 1 and slope -0.1 cross at 10
        // mL.
        double zero = -line.intercept / line.slope;
        std::string colour = colours[i % 5];
        // The line is drawn over its own readings and on to its zero, whichever side that is on:
        // readings from 6 to 9 mL with the zero at 10 give [6.0000:10.0000].
        plots += std::string(plots.empty() ? "plot " : ", ") + name + " using 1:2 with points pt 7 ps 1.2 lc rgb '" +
                 colour + "' notitle, [" + format("%.4f", std::min(zero, line.from_ml)) + ":" +
                 format("%.4f", std::max(zero, line.to_ml)) + "] " + format("%.8g", line.intercept) + " + " +
                 format("%.8g", line.slope) + "*x with lines lw 2 lc rgb '" + colour + "' title " +
                 gnuplot_quoted(format("zero at %.2f mL", zero));
    }
    return "set terminal pngcairo size 1000,700 font ',12' noenhanced\n"
           "set encoding utf8\n"
           "set title 'Gran plots: each line crosses zero at an equivalence point'\n"
           "set xlabel 'titrant added (mL)'\nset ylabel 'Gran function (scaled to at most 1)'\n"
           "set grid\nset key outside below horizontal\nset xzeroaxis lw 2\n" +
           blocks + plots + "\n";
}

}  // namespace

bool plot_titration(output_file *png, const std::vector<titration_point> &points, const titration_report &report,
                    const std::string &source, std::string *why)
{
    smoothed_curve curve = smooth_curve(prepared_points(points));
    if (curve.ml.empty()) {
        *why = "too few readings to plot";
        return false;
    }
    // The PNG on gnuplot's standard output, into the file held open.
    return run_gnuplot(script_for(curve, report, source), {}, png, why);
}

bool plot_gran(output_file *png, const titration_report &report, std::string *why)
{
    // Without a line the script would have no plot command, so gnuplot is not started.
    if (report.gran_lines.empty()) {
        *why = "no Gran line to plot: no equivalence point with readings around it";
        return false;
    }
    return run_gnuplot(gran_script(report), {}, png, why);
}
