#include "plots/plot.h"

#include "recording/csv_out.h"
#include "plots/gnuplot.h"

#include <cstdio>

namespace {

// The PNG on gnuplot's standard output, which run_gnuplot writes.
constexpr char PNG_TERMINAL[] = "set terminal png size 900,700\n";
constexpr char TEXT_TERMINAL[] = "set terminal dumb size 79,36\n";
// Axis and curve names: in full on a PNG, short on the 79 columns of a
// terminal, where gnuplot writes them across the plot.
struct plot_names {
    const char *time;
    const char *channels[CHANNEL_COUNT];
};
constexpr plot_names PNG_NAMES = {"time since the first reading (s)",
                                  {"pH", "electrode potential (mV)", "temperature (°C)"}};
constexpr plot_names TERMINAL_NAMES = {"time (s)", {"pH", "mV", "°C"}};
constexpr int PH = 0, MILLIVOLTS = 1, CELSIUS = 2;

// One channel's points as an inline data block, "seconds value" a line; a
// reading without a value leaves a blank line, so that the curve has a gap.
std::string data_block(const std::vector<sample> &series, int channel)
{
    std::string block = std::string("$") + CHANNEL_COLUMNS[channel] + " << EOD\n";
    char line[64];
    for (const sample &s : series) {
        const timed_reading &reading = s.readings[channel];
        if (has_value(reading))
            snprintf(line, sizeof line, "%.3f %.6g\n", reading.seconds, reading.value);
        else
            snprintf(line, sizeof line, "\n");
        block += line;
    }
    return block + "EOD\n";
}

bool channel_has_values(const std::vector<sample> &series, int channel)
{
    for (const sample &s : series)
        if (has_value(s.readings[channel]))
            return true;
    return false;
}

std::string curve(const std::vector<sample> &series, const plot_names &names, int channel, const char *style,
                  const char *axes)
{
    if (!channel_has_values(series, channel))
        return "";
    return std::string("$") + CHANNEL_COLUMNS[channel] + " using 1:2 " + axes + " with " + style +
           " title '" + names.channels[channel] + "'";
}

// A panel whose channels gave no value says so, on empty axes.
std::string plot_command(const std::string &first, const std::string &second)
{
    if (first.empty() && second.empty())
        return "set yrange [0:1]\nset label 1 'no value' at graph 0.5,0.5 center\nplot 2 notitle\n"
               "unset label 1\nset autoscale y\n";
    if (first.empty() || second.empty())
        return "plot " + first + second + "\n";
    return "plot " + first + ", " + second + "\n";
}

double last_seconds(const std::vector<sample> &series)
{
    double last = 0;
    for (const sample &s : series)
        for (const timed_reading &reading : s.readings)
            last = reading.seconds > last ? reading.seconds : last;
    return last;
}

// An axis range around the channel's values with a margin of a tenth of
// their span on either side (of a unit when they are all alike), so that no
// curve lies on the frame; empty when the channel has no value.
std::string range_of(const std::vector<sample> &series, int channel)
{
    double lowest = 0, highest = 0;
    bool any = false;
    for (const sample &s : series) {
        const timed_reading &reading = s.readings[channel];
        if (!has_value(reading))
            continue;
        lowest = any && lowest < reading.value ? lowest : reading.value;
        highest = any && highest > reading.value ? highest : reading.value;
        any = true;
    }
    if (!any)
        return "";
    double margin = highest > lowest ? (highest - lowest) / 10 : 1.0;
    char range[96];
    snprintf(range, sizeof range, "[%.6g:%.6g]", lowest - margin, highest + margin);
    return range;
}

std::string set_range(const char *axis, const std::string &range)
{
    return range.empty() ? std::string("set autoscale ") + axis + "\n" : std::string("set ") + axis + "range " + range + "\n";
}

// Each while the meter did not answer, shaded across both panels and
// named in the upper one (its labels are taken away before the lower).
constexpr int FIRST_SILENCE_MARK = 100;
constexpr char SILENCE_WORDS[] = "meter not answering";

std::string silence_marks(const std::vector<silent_span> &silences)
{
    std::string marks;
    char line[512];
    int mark = FIRST_SILENCE_MARK;
    for (const silent_span &span : silences) {
        snprintf(line, sizeof line,
                 "set object %d rect from %.3f, graph 0 to %.3f, graph 1 behind fillcolor rgb '#e0e0e0' "
                 "fillstyle solid 1.0 noborder\nset label %d '%s' at %.3f, graph 0.93 left front\n",
                 mark, span.from_s, span.to_s, mark, SILENCE_WORDS, span.from_s);
        marks += line;
        mark++;
    }
    return marks;
}

std::string unset_silence_labels(const std::vector<silent_span> &silences)
{
    std::string unset;
    for (size_t i = 0; i < silences.size(); i++)
        unset += "unset label " + std::to_string(FIRST_SILENCE_MARK + static_cast<int>(i)) + "\n";
    return unset;
}

std::string panels(const std::vector<sample> &series, const std::vector<silent_span> &silences,
                   const plot_names &names)
{
    char range[64];
    double span = last_seconds(series) > 1 ? last_seconds(series) : 1.0;
    snprintf(range, sizeof range, "set xrange [%.3f:%.3f]\n", -span / 50, span + span / 50);
    std::string script = std::string(range) + "set multiplot title ARG1\nset grid\nset key top left\n" +
                         "set lmargin 10\nset rmargin 10\nset xlabel '" + names.time + "'\n";
    script += "set origin 0,0.36\nset size 1,0.62\n";
    script += std::string("set ylabel '") + names.channels[PH] + "'\nset y2label '" +
              names.channels[MILLIVOLTS] + "'\nset ytics nomirror\nset y2tics\n";
    script += set_range("y", range_of(series, PH)) + set_range("y2", range_of(series, MILLIVOLTS));
    script += silence_marks(silences);
    script += plot_command(curve(series, names, PH, "linespoints pt 7 ps 0.6", ""),
                           curve(series, names, MILLIVOLTS, "lines", "axes x1y2"));
    script += unset_silence_labels(silences);
    script += "set origin 0,0\nset size 1,0.36\nunset y2label\nunset y2tics\nset ytics mirror\n";
    script += std::string("set ylabel '") + names.channels[CELSIUS] + "'\n" + set_range("y", range_of(series, CELSIUS));
    script += plot_command(curve(series, names, CELSIUS, "lines", ""), "");
    return script + "unset multiplot\n";
}

std::string script_for(bool png, const std::vector<sample> &series, const std::vector<silent_span> &silences)
{
    std::string script = "set encoding utf8\n";
    script += png ? PNG_TERMINAL : TEXT_TERMINAL;
    for (int channel = 0; channel < CHANNEL_COUNT; channel++)
        script += data_block(series, channel);
    return script + panels(series, silences, png ? PNG_NAMES : TERMINAL_NAMES);
}

}  // namespace

bool plot_possible(bool wanted, std::string *why)
{
    if (!wanted || gnuplot_installed())
        return true;
    *why = "gnuplot is not installed (apt install gnuplot-nox), so no plot can be made";
    return false;
}

bool plot_series(output_file *png, const std::vector<sample> &series, const std::vector<silent_span> &silences,
                 const std::string &title, std::string *why)
{
    // The title reaches gnuplot as its argument ARG1, never as script text.
    return run_gnuplot(script_for(png != nullptr, series, silences), {title}, png, why);
}
