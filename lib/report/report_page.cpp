/*
 * Builds the printable page from titration records, and reads single numbers and number lists out
 * of JSON text. report_page writes one section per titration, each with its curve and its results
 * in words, then a summary table whose mean, deviation and flagged result come from spread_of. A
 * missing number is NaN throughout and is shown as a dash or left out. Text from the records goes
 * through html_text where it is inserted, so the helpers return finished markup that must not be
 * escaped again. The functions work on their arguments alone and share only constants.
 */
#include "report/report_page.h"

#include "util/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The pattern must take exactly one double. NaN becomes a dash, which suits table cells and
// sentences but not SVG coordinates, so the curve code drops NaN before it calls this.
std::string number(const char *pattern, double value)
{
    if (std::isnan(value))
        return "–";
    char text[48];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// An index past the end reads as a missing value, so lists of unequal length can be shown side by
// side.
std::string at(const std::vector<double> &values, size_t i)
{
    return i < values.size() ? number("%.2f", values[i]) : "–";
}

// The plot area of a curve in SVG user units.
constexpr double WIDTH = 640, HEIGHT = 360;
// The margins hold the tick numbers and labels. They leave a plot area of 576 by 304 units.
constexpr double LEFT = 48, RIGHT = 16, TOP = 16, BOTTOM = 40;
constexpr double PH_LOW = 0, PH_HIGH = 14;

// Maps volume and pH to SVG units. ml_high must be greater than ml_low, or x divides by zero.
struct axes {
    double ml_low, ml_high;
    double x(double ml) const { return LEFT + (ml - ml_low) / (ml_high - ml_low) * (WIDTH - LEFT - RIGHT); }
    double y(double ph) const
    {
        // A pH outside 0 to 14 is drawn on the frame's edge instead of outside it. SVG's y grows
        // downwards, hence the subtraction from PH_HIGH: pH 14 lands at 16, pH 7 at 168 and pH 0
        // at 320.
        ph = std::clamp(ph, PH_LOW, PH_HIGH);
        return TOP + (PH_HIGH - ph) / (PH_HIGH - PH_LOW) * (HEIGHT - TOP - BOTTOM);
    }
};

// A tick step of 1, 2 or 5 times a power of ten, some 5 to 10 ticks.
double tick_step(double span)
{
    // Starts from the power of ten at or below a fifth of the span, then takes the first factor
    // that gives at most 10 intervals. For a span of 12.3 the start is 1; 12.3 intervals are too
    // many, 6.15 are not, so the step is 2. The span must be above zero for the logarithm.
    double step = std::pow(10.0, std::floor(std::log10(span / 5.0)));
    for (double factor : {1.0, 2.0, 5.0})
        if (span / (step * factor) <= 10.0)
            return step * factor;
    return step * 10.0;
}

std::string curve_svg(const report_titration &t)
{
    // The upper end starts at 1 mL, so an empty curve, or one with no volume added yet, still has
    // a width to divide by.
    axes a{0.0, 1.0};
    for (const report_point &p : t.curve)
        a.ml_high = std::max(a.ml_high, p.ml);
    double step = tick_step(a.ml_high);
    // Rounds the axis up to a whole step so that it ends on a tick: 12.3 mL with a step of 2
    // becomes 14.
    a.ml_high = std::ceil(a.ml_high / step) * step;
    std::string svg = "<svg class=\"curve\" viewBox=\"0 0 " + number("%.0f", WIDTH) + " " + number("%.0f", HEIGHT) +
                      "\" role=\"img\" aria-label=\"pH against the volume added, session " +
                      std::to_string(t.session) + "\">\n";
    svg += "<rect class=\"frame\" x=\"" + number("%.1f", LEFT) + "\" y=\"" + number("%.1f", TOP) + "\" width=\"" +
           number("%.1f", WIDTH - LEFT - RIGHT) + "\" height=\"" + number("%.1f", HEIGHT - TOP - BOTTOM) + "\"/>\n";
    for (double ph = PH_LOW; ph <= PH_HIGH; ph += 2)
        svg += "<text class=\"tick\" x=\"" + number("%.1f", LEFT - 6) + "\" y=\"" + number("%.1f", a.y(ph) + 4) +
               "\" text-anchor=\"end\">" + number("%.0f", ph) + "</text>\n";
    // The half step of slack keeps the last tick when repeated addition of a step such as 0.1 ends
    // slightly off the axis end.
    for (double ml = 0; ml <= a.ml_high + step / 2; ml += step)
        svg += "<text class=\"tick\" x=\"" + number("%.1f", a.x(ml)) + "\" y=\"" +
               number("%.1f", HEIGHT - BOTTOM + 16) + "\" text-anchor=\"middle\">" + number("%g", ml) + "</text>\n";
    svg += "<text class=\"label\" x=\"" + number("%.1f", (LEFT + WIDTH - RIGHT) / 2) + "\" y=\"" +
           number("%.1f", HEIGHT - 6) + "\" text-anchor=\"middle\">titrant added (mL)</text>\n";
    svg += "<text class=\"label\" x=\"14\" y=\"" + number("%.1f", (TOP + HEIGHT - BOTTOM) / 2) +
           "\" text-anchor=\"middle\">pH</text>\n";
    svg += "<polyline class=\"titration\" points=\"";
    for (const report_point &p : t.curve)
        if (std::isfinite(p.ml) && std::isfinite(p.ph))
            svg += number("%.1f", a.x(p.ml)) + "," + number("%.1f", a.y(p.ph)) + " ";
    svg += "\"/>\n";
    for (size_t i = 0; i < t.equivalence_ml.size(); i++) {
        double ml = t.equivalence_ml[i];
        double ph = i < t.equivalence_ph.size() ? t.equivalence_ph[i] : NAN;
        // A point needs both coordinates to be marked. One that lacks its pH has no marker, but
        // words still lists it, with a dash.
        if (std::isnan(ml) || std::isnan(ph))
            continue;
        svg += "<line class=\"equivalence\" x1=\"" + number("%.1f", a.x(ml)) + "\" x2=\"" + number("%.1f", a.x(ml)) +
               "\" y1=\"" + number("%.1f", TOP) + "\" y2=\"" + number("%.1f", HEIGHT - BOTTOM) + "\"/>\n";
        svg += "<circle class=\"equivalence\" cx=\"" + number("%.1f", a.x(ml)) + "\" cy=\"" +
               number("%.1f", a.y(ph)) + "\" r=\"5\"><title>equivalence point " + std::to_string(i + 1) + ": " +
               number("%.2f", ml) + " mL, pH " + number("%.2f", ph) + "</title></circle>\n";
    }
    return svg + "</svg>\n";
}

std::string words(const report_titration &t)
{
    std::string text = "<ul class=\"result\">\n";
    if (t.equivalence_ml.empty())
        text += "<li>No equivalence point found.</li>\n";
    for (size_t i = 0; i < t.equivalence_ml.size(); i++) {
        text += "<li>Equivalence point " + std::to_string(i + 1) + ": " + at(t.equivalence_ml, i) + " mL at pH " +
                at(t.equivalence_ph, i);
        // The pKa is left out altogether when there is none, where the volume and pH would show a
        // dash.
        if (i < t.half_equivalence_ph.size() && !std::isnan(t.half_equivalence_ph[i]))
            text += "; pKa " + at(t.half_equivalence_ph, i) + " (the pH at half equivalence)";
        text += "</li>\n";
    }
    if (!std::isnan(t.analyte_molar))
        text += "<li>Concentration of the analyte: " + number("%.4g", t.analyte_molar) + " mol/L</li>\n";
    return text + "</ul>\n";
}

std::string titration_section(const report_titration &t)
{
    // The sample's name is the heading when there is one. It is escaped here, so title goes into
    // the markup as it is.
    std::string title = t.sample.empty() ? "Session " + std::to_string(t.session) : html_text(t.sample);
    std::string section = "<section class=\"titration\" id=\"session-" + std::to_string(t.session) + "\">\n<h2>" +
                          title + "</h2>\n<p class=\"about\">Session " + std::to_string(t.session) + ", " +
                          html_text(t.started);
    if (!t.group.empty())
        section += ", group " + html_text(t.group);
    if (!t.bench.empty())
        section += ", bench " + html_text(t.bench);
    section += ", " + std::to_string(t.curve.size()) + " readings</p>\n";
    if (!t.note.empty())
        section += "<p class=\"note\">" + html_text(t.note) + "</p>\n";
    return section + curve_svg(t) + words(t) + "</section>\n";
}

std::string summary_table(const std::vector<report_titration> &titrations)
{
    // Every titration adds an entry, NaN included, so that an index in results is also an index in
    // titrations. Leaving the unknown ones out would make spread.apart point at the wrong row.
    std::vector<double> results;
    for (const report_titration &t : titrations)
        results.push_back(t.analyte_molar);
    class_spread spread = spread_of(results);
    std::string table = "<table class=\"summary\">\n<thead><tr><th>Session</th><th>Started</th><th>Bench</th>"
                        "<th>Sample</th><th>Group</th><th>Equivalence (mL)</th><th>pH there</th><th>pKa</th>"
                        "<th>Concentration (mol/L)</th></tr></thead>\n<tbody>\n";
    // Only the first equivalence point of a titration has columns here; its section lists them
    // all.
    for (size_t i = 0; i < titrations.size(); i++) {
        const report_titration &t = titrations[i];
        // apart is -1 when no result is flagged, which matches no row.
        bool apart = long(i) == spread.apart;
        table += "<tr><td>" + std::to_string(t.session) + "</td><td>" + html_text(t.started) + "</td><td>" +
                 html_text(t.bench) + "</td><td>" + html_text(t.sample) + "</td><td>" + html_text(t.group) +
                 "</td><td>" + at(t.equivalence_ml, 0) + "</td><td>" + at(t.equivalence_ph, 0) + "</td><td>" +
                 at(t.half_equivalence_ph, 0) + "</td><td" + (apart ? " class=\"apart\">" : ">") +
                 number("%.4g", t.analyte_molar) + (apart ? " (apart)" : "") + "</td></tr>\n";
    }
    // The label spans the first eight of the nine columns, so the figure stands under the
    // concentrations. A new column needs this span changed too.
    table += "</tbody>\n<tfoot>\n<tr class=\"spread\"><th colspan=\"8\">Mean of " + std::to_string(spread.count) +
             " results</th><th>" + number("%.4g", spread.mean) + "</th></tr>\n<tr class=\"spread\"><th colspan=\"8\">"
             "Standard deviation</th><th>" + number("%.2g", spread.deviation) + "</th></tr>\n</tfoot>\n</table>\n";
    std::string test = "<p class=\"spread\">A result lies apart when Grubbs&#39; test, two-sided at 95 %, finds it ";
    // spread_of sets critical only when the test was made, so NaN here means fewer than 3 or more
    // than 30 results.
    if (std::isnan(spread.critical))
        return table + test + "so (it needs 3 to 30 results): not applied.</p>\n";
    test += "so (G = " + number("%.3f", spread.grubbs) + ", critical " + number("%.3f", spread.critical) + "): ";
    if (spread.apart < 0)
        return table + test + "none does. Every result is in the mean.</p>\n";
    const report_titration &t = titrations[size_t(spread.apart)];
    return table + test + "session " + std::to_string(t.session) + (t.bench.empty() ? "" : ", bench " + html_text(t.bench)) +
           ". It is kept in the mean.</p>\n";
}

// Grubbs' critical values, two-sided at 95 %, for 3 to 30 results.
constexpr double GRUBBS_95[] = {1.155, 1.481, 1.715, 1.887, 2.020, 2.126, 2.215, 2.290, 2.355, 2.412,
                                2.462, 2.507, 2.549, 2.585, 2.620, 2.651, 2.681, 2.709, 2.733, 2.758,
                                2.781, 2.802, 2.822, 2.841, 2.859, 2.876, 2.893, 2.908};

// The selectors match the class names written by curve_svg, words, titration_section and
// summary_table, and have to change with them. The break-inside rules ask the printer to keep a
// titration's curve and results on one page.
const char STYLE[] = R"css(<style>
body { font-family: sans-serif; margin: 2em; color: #111; }
section.titration { page-break-inside: avoid; break-inside: avoid; margin-bottom: 2em; }
svg.curve { width: 100%; max-width: 40em; height: auto; display: block; }
svg .frame { fill: none; stroke: #888; }
svg .tick, svg .label { font-size: 12px; fill: #333; }
svg polyline.titration { fill: none; stroke: #1f5fa8; stroke-width: 2; }
svg line.equivalence { stroke: #b03030; stroke-dasharray: 4 3; }
svg circle.equivalence { fill: #b03030; }
table.summary { border-collapse: collapse; }
table.summary th, table.summary td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }
table.summary td.apart { font-weight: bold; color: #b03030; }
</style>
)css";

}  // namespace

// Walks the text one UTF-8 sequence at a time. Sequences longer than one byte are copied whole,
// and only single bytes are compared with the characters to escape.
std::string html_text(const std::string &bytes)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    while (p < end) {
        size_t length = utf8_length(reinterpret_cast<const char *>(p), size_t(end - p));
        unsigned char c = *p;
        if (length == 0) {
            // Only one byte is skipped after a bad one, so reading resumes at the very next byte
            // and valid text behind it is kept.
            out += UTF8_REPLACEMENT;
            p++;
            continue;
        }
        if (length > 1) {
            out.append(reinterpret_cast<const char *>(p), length);
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&#39;";
        } else if (c >= 0x20 || c == '\n' || c == '\t') {
            out += char(c);
        }
        p += length;
    }
    return out;
}

// Takes the mean first, then the deviation and the farthest value in a second pass. For 0.10 four
// times and 0.20 once, the mean is 0.12, the deviation about 0.0447 and G = 0.08 / 0.0447, about
// 1.79. That exceeds 1.715, the critical value for five results, so apart is 4. Each early return
// leaves the remaining members at their defaults, which callers read as not applicable.
class_spread spread_of(const std::vector<double> &values)
{
    class_spread s;
    double sum = 0;
    for (double v : values)
        if (std::isfinite(v)) {
            sum += v;
            s.count++;
        }
    if (s.count == 0)
        return s;
    s.mean = sum / double(s.count);
    if (s.count < 2)
        return s;
    // Starting below zero lets a distance of 0 count, so far_index is set even when all values are
    // equal. Of equally distant values the first is kept.
    double squares = 0, farthest = -1;
    long far_index = -1;
    for (size_t i = 0; i < values.size(); i++)
        if (std::isfinite(values[i])) {
            double d = std::fabs(values[i] - s.mean);
            squares += d * d;
            if (d > farthest) {
                farthest = d;
                // The index counts the skipped values too, so it fits the caller's list and not
                // just the finite results.
                far_index = long(i);
            }
        }
    s.deviation = std::sqrt(squares / double(s.count - 1));
    size_t table = sizeof GRUBBS_95 / sizeof GRUBBS_95[0];
    // The table's 28 entries begin at three results, so 30 is the last count it covers: 3 + 28 =
    // 31 is already past it.
    if (s.count < 3 || s.count >= 3 + table)
        return s;
    s.critical = GRUBBS_95[s.count - 3];
    // Equal results have a deviation of 0. G is then set to 0 instead of dividing 0 by 0, and
    // nothing is flagged.
    s.grubbs = s.deviation > 0 ? farthest / s.deviation : 0.0;
    if (s.grubbs > s.critical)
        s.apart = far_index;
    return s;
}

std::string report_page(const std::string &heading, const std::vector<report_titration> &titrations)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>" +
                       html_text(heading) + "</title>\n" + STYLE + "</head>\n<body>\n<h1>" + html_text(heading) +
                       "</h1>\n";
    // An empty list still gives a complete document. The summary is left out with it, as it would
    // have no rows.
    if (titrations.empty())
        page += "<p>No titrations.</p>\n";
    for (const report_titration &t : titrations)
        page += titration_section(t);
    if (!titrations.empty())
        page += "<h2>All titrations</h2>\n" + summary_table(titrations);
    return page + "</body>\n</html>\n";
}

namespace {

// Where the value of "key" begins, or npos.
size_t value_of(const std::string &json, const std::string &key)
{
    // The quotes are part of the search, so "ph" does not match inside "equivalence_ph". This is a
    // text search and not a parse: the first occurrence decides, at whatever depth it stands.
    std::string quoted = "\"" + key + "\"";
    size_t at = json.find(quoted);
    if (at == std::string::npos)
        return at;
    at = json.find_first_not_of(" \t\n", at + quoted.size());
    if (at == std::string::npos || json[at] != ':')
        return std::string::npos;
    // Also npos when nothing follows the colon, so any other result is a position inside the text.
    return json.find_first_not_of(" \t\n", at + 1);
}

// One number or null at json[*at], moving past it.
double scalar_at(const std::string &json, size_t *at)
{
    // *at must lie within the text, as compare throws beyond its end; both callers rule out npos
    // first.
    if (json.compare(*at, 4, "null") == 0) {
        *at += 4;
        return NAN;
    }
    const char *start = json.c_str() + *at;
    char *stop = nullptr;
    double value = strtod(start, &stop);
    // Nothing numeric stands here: *at stays where it was, and json_number_list takes that as its
    // sign to stop.
    if (stop == start)
        return NAN;
    *at += size_t(stop - start);
    return value;
}

}  // namespace

std::vector<double> json_number_list(const std::string &json, const std::string &key)
{
    std::vector<double> values;
    size_t at = value_of(json, key);
    if (at == std::string::npos || json[at] != '[')
        return values;
    at++;
    while (at < json.size()) {
        // Commas are skipped like blanks, so the loop needs no separate step between elements. A
        // list that is cut off before its bracket ends here too, with the numbers read so far.
        at = json.find_first_not_of(" \t\n,", at);
        if (at == std::string::npos || json[at] == ']')
            break;
        size_t before = at;
        // null is stored as NaN and not dropped, so the numbers after it keep their index in the
        // list.
        values.push_back(scalar_at(json, &at));
        // Without this check an element that is neither a number nor null would be read again and
        // again. It leaves one NaN and ends the list.
        if (at == before)
            break;
    }
    return values;
}

double json_number(const std::string &json, const std::string &key)
{
    size_t at = value_of(json, key);
    return at == std::string::npos ? NAN : scalar_at(json, &at);
}
