#include "ph_standards.h"

#include <cmath>

namespace {

constexpr double GAS_CONSTANT = 8.314462618;  // J/(mol K)
constexpr double FARADAY = 96485.33212;       // C/mol

// pH of the buffers from 0 to 50 °C in steps of 5 °C. The technical buffers
// (4.01, 7.00, 10.01) follow the usual NIST-traceable tables that come with
// such buffers; the primary standards (1.68 tetroxalate, 6.86 phosphate,
// 9.18 borax) the NIST standard reference values.
constexpr double TABLE_FIRST_CELSIUS = 0.0;
constexpr double TABLE_STEP_CELSIUS = 5.0;
constexpr int TABLE_ROWS = 11;

struct buffer_table {
    double nominal;  // pH at 25 °C, the name on the bottle
    double ph[TABLE_ROWS];
};

constexpr buffer_table BUFFERS[] = {
    {1.68, {1.666, 1.668, 1.670, 1.672, 1.675, 1.679, 1.683, 1.688, 1.694, 1.700, 1.707}},
    {4.01, {4.01, 4.00, 4.00, 4.00, 4.00, 4.01, 4.01, 4.02, 4.03, 4.04, 4.06}},
    {6.86, {6.984, 6.951, 6.923, 6.900, 6.881, 6.865, 6.853, 6.844, 6.838, 6.834, 6.833}},
    {7.00, {7.12, 7.09, 7.06, 7.04, 7.02, 7.00, 6.99, 6.98, 6.97, 6.97, 6.97}},
    {9.18, {9.464, 9.395, 9.332, 9.276, 9.225, 9.180, 9.139, 9.102, 9.068, 9.038, 9.011}},
    {10.01, {10.32, 10.25, 10.18, 10.12, 10.06, 10.01, 9.97, 9.93, 9.89, 9.86, 9.83}},
};

// Names on bottles carry two decimals.
constexpr double SAME_NOMINAL = 0.006;

const buffer_table *table_of(double nominal_ph)
{
    for (const buffer_table &table : BUFFERS)
        if (std::fabs(table.nominal - nominal_ph) < SAME_NOMINAL)
            return &table;
    return nullptr;
}

}  // namespace

double nernst_slope_mv(double celsius)
{
    return 1000.0 * GAS_CONSTANT * (celsius + KELVIN_OFFSET) * std::log(10.0) / FARADAY;
}

bool buffer_in_tables(double nominal_ph)
{
    return table_of(nominal_ph) != nullptr;
}

double buffer_ph(double nominal_ph, double celsius)
{
    const buffer_table *table = table_of(nominal_ph);
    if (table == nullptr)
        return nominal_ph;
    double row = (celsius - TABLE_FIRST_CELSIUS) / TABLE_STEP_CELSIUS;
    if (!(row > 0.0))
        return table->ph[0];
    if (row >= TABLE_ROWS - 1)
        return table->ph[TABLE_ROWS - 1];
    int below = static_cast<int>(row);
    double part = row - below;
    return table->ph[below] + part * (table->ph[below + 1] - table->ph[below]);
}
