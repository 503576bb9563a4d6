// What every pH measurement leans on: the Nernst slope of a glass electrode
// at a temperature, and the pH of the common calibration buffers at a
// temperature. Shared by the host's electrode check and the simulated meter.
#pragma once

#include <vector>

// Degrees Celsius to kelvin.
constexpr double KELVIN_OFFSET = 273.15;

// The ion product of water at a temperature, mol²/L² (Harned and Owen's
// fit): pKw 14.00 near 25 °C, higher when colder.
double water_ion_product(double celsius);

// The ideal electrode's slope, in mV per pH unit (positive): 59.16 at 25 °C.
double nernst_slope_mv(double celsius);

// The pH at which an electrode's potential does not depend on the
// temperature (the isopotential point of ordinary glass electrodes).
constexpr double ISOPOTENTIAL_PH = 7.0;

// Whether a buffer, named by its pH at 25 °C (4.01, 7.00, ...), is in the
// tables: the primary standards 1.68, 3.557, 3.776, 4.01, 6.86, 7.41, 9.18, 10.01,
// 12.45
// and the technical buffers 4.00, 7.00, 7.01, 9.00, 9.21, 10.00.
bool buffer_in_tables(double nominal_ph);

// The buffer's pH at a temperature, interpolated in its table (0 to 50 °C;
// outside, the nearest end). A buffer not in the tables keeps its nominal
// pH at every temperature.
double buffer_ph(double nominal_ph, double celsius);

// Every buffer in the tables, by its label, in order.
std::vector<double> tabled_buffers();
