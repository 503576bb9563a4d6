#include "chemistry/ph_standards.h"

#include "chemistry/internal/same_math.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double GAS_CONSTANT = 8.314462618;  // J/(mol K)
constexpr double FARADAY = 96485.33212;       // C/mol
constexpr double LN10 = 2.302585092994045684;

// pH of the buffers from 0 to 50 °C in steps of 5 °C.
//
// Primary standards: the values of IUPAC's recommendations "Measurement of
// pH. Definition, standards, and procedures" (R. P. Buck et al., Pure and
// Applied Chemistry 74 (2002) 2169-2200), which are those of the NIST
// standard reference materials and of DIN 19266: 1.68 potassium
// tetroxalate 0.05 mol/kg, 3.557 potassium hydrogen tartrate saturated at
// 25 °C (defined from 25 °C up: below, its value there), 3.776 potassium
// dihydrogen citrate 0.05 mol/kg, 4.01 potassium hydrogen phthalate 0.05
// mol/kg,
// 6.86 phosphate 0.025/0.025 mol/kg, 7.41 phosphate 0.008695/0.03043
// mol/kg, 9.18 borax 0.01 mol/kg, 10.01 carbonate 0.025/0.025 mol/kg,
// 12.45 calcium hydroxide saturated at 25 °C. Where the recommendations
// give no value at 45 °C, the table's is interpolated between 40 and 50 °C
// on the curve's course.
//
// Technical buffers (labelled 4.00, 7.00, 7.01, 9.00, 9.21, 10.00; DIN
// 19267 names the kind): each is a solution of the same acid and base as a
// primary standard, and takes that standard's course with the temperature,
// moved to its own value at 25 °C: phthalate for 4.00, phosphate for 7.00
// and 7.01, borate for 9.00 and 9.21, carbonate for 10.00. Rounded to the
// two decimals printed on such bottles; the 7.00 table so made is the one
// printed with the usual 7.00 buffers (7.12 at 0 °C, 7.02 at 20 °C, 6.97 at
// 50 °C).
constexpr double TABLE_FIRST_CELSIUS = 0.0;
constexpr double TABLE_STEP_CELSIUS = 5.0;
constexpr int TABLE_ROWS = 11;

struct buffer_table {
    double nominal;  // pH at 25 °C, the name on the bottle
    double ph[TABLE_ROWS];
};

constexpr buffer_table PRIMARY[] = {
    {1.68, {1.666, 1.668, 1.670, 1.672, 1.675, 1.679, 1.683, 1.688, 1.694, 1.700, 1.707}},
    {3.557, {NAN, NAN, NAN, NAN, NAN, 3.557, 3.552, 3.549, 3.547, 3.547, 3.549}},
    {3.776, {3.863, 3.840, 3.820, 3.802, 3.788, 3.776, 3.766, 3.759, 3.753, 3.750, 3.749}},
    {4.01, {4.000, 3.998, 3.997, 3.998, 4.000, 4.005, 4.011, 4.018, 4.027, 4.038, 4.050}},
    {6.86, {6.984, 6.951, 6.923, 6.900, 6.881, 6.865, 6.853, 6.844, 6.838, 6.834, 6.833}},
    {7.41, {7.534, 7.500, 7.472, 7.448, 7.429, 7.413, 7.400, 7.389, 7.380, 7.373, 7.367}},
    {9.18, {9.464, 9.395, 9.332, 9.276, 9.225, 9.180, 9.139, 9.102, 9.068, 9.038, 9.011}},
    {10.01, {10.317, 10.245, 10.179, 10.118, 10.062, 10.012, 9.966, 9.925, 9.889, 9.856, 9.828}},
    {12.45, {13.423, 13.207, 13.003, 12.810, 12.627, 12.454, 12.289, 12.133, 11.984, 11.841, 11.705}},
};

// A technical buffer: its label, and the primary standard of its kind.
struct technical_buffer {
    double nominal;
    double primary;
};

constexpr technical_buffer TECHNICAL[] = {
    {4.00, 4.01}, {7.00, 6.86}, {7.01, 6.86}, {9.00, 9.18}, {9.21, 9.18}, {10.00, 10.01},
};

// Names on bottles carry two decimals.
constexpr double SAME_NOMINAL = 0.006;

// Two decimals, as on the bottles.
double rounded(double ph)
{
    return std::round(ph * 100.0) / 100.0;
}

// A table's pH at a temperature, interpolated (outside 0 to 50 °C, the
// nearest end). A standard defined from some temperature up holds its
// first value below it.
double table_ph(const buffer_table &table, double celsius)
{
    int first = 0;
    while (std::isnan(table.ph[first]))
        first++;
    double row = (celsius - TABLE_FIRST_CELSIUS) / TABLE_STEP_CELSIUS;
    if (!(row > first))
        return table.ph[first];
    if (row >= TABLE_ROWS - 1)
        return table.ph[TABLE_ROWS - 1];
    int below = static_cast<int>(row);
    double part = row - below;
    return table.ph[below] + part * (table.ph[below + 1] - table.ph[below]);
}

// The table of a buffer by its label: a primary standard's own, or a
// technical buffer's made from its standard's, its label holding at
// label_celsius.
bool table_of(double nominal_ph, double label_celsius, buffer_table *out)
{
    for (const buffer_table &table : PRIMARY)
        if (std::fabs(table.nominal - nominal_ph) < SAME_NOMINAL) {
            *out = table;
            return true;
        }
    for (const technical_buffer &t : TECHNICAL) {
        if (std::fabs(t.nominal - nominal_ph) >= SAME_NOMINAL)
            continue;
        buffer_table primary;
        table_of(t.primary, label_celsius, &primary);
        double at_label = table_ph(primary, label_celsius);
        out->nominal = t.nominal;
        for (int i = 0; i < TABLE_ROWS; i++)
            out->ph[i] = rounded(t.nominal + primary.ph[i] - at_label);
        return true;
    }
    return false;
}

}  // namespace

double water_ion_product(double celsius)
{
    double kelvin = celsius + KELVIN_OFFSET;
    double pkw = 4470.99 / kelvin - 6.0875 + 0.01706 * kelvin;
    return same_pow10(-pkw);
}

double nernst_slope_mv(double celsius)
{
    return 1000.0 * GAS_CONSTANT * (celsius + KELVIN_OFFSET) * LN10 / FARADAY;
}

const buffer_set &buffer_set_named(const std::string &name)
{
    for (const buffer_set &set : BUFFER_SETS)
        if (name == set.name)
            return set;
    return BUFFER_SETS[0];
}

std::vector<std::string> buffer_set_names()
{
    std::vector<std::string> names;
    for (const buffer_set &set : BUFFER_SETS)
        names.push_back(set.name);
    return names;
}

bool buffer_in_tables(double nominal_ph)
{
    buffer_table ignored;
    return table_of(nominal_ph, DEFAULT_BUFFER_SET.label_celsius, &ignored);
}

bool is_technical_buffer(double nominal_ph)
{
    return std::any_of(std::begin(TECHNICAL), std::end(TECHNICAL), [nominal_ph](const technical_buffer &t) {
        return std::fabs(t.nominal - nominal_ph) < SAME_NOMINAL;
    });
}

double buffer_ph(double nominal_ph, double celsius, double label_celsius)
{
    buffer_table table;
    if (!table_of(nominal_ph, label_celsius, &table))
        return nominal_ph;
    return table_ph(table, celsius);
}

std::vector<double> tabled_buffers()
{
    std::vector<double> all;
    for (const buffer_table &table : PRIMARY)
        all.push_back(table.nominal);
    for (const technical_buffer &t : TECHNICAL)
        all.push_back(t.nominal);
    std::sort(all.begin(), all.end());
    return all;
}
