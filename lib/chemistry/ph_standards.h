// What every pH measurement leans on: the Nernst slope of a glass electrode
// at a temperature, and the pH of the common calibration buffers at a
// temperature. Shared by the host's electrode check and the simulated meter.
#pragma once

#include <string>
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

// The temperature at which technical buffers' labels give their pH: most
// makers print it at 25 °C, many European ones at 20 °C. A set of bottles
// is named by it; primary standards are named by their pH at 25 °C in
// every set.
struct buffer_set {
    const char *name;       // as --buffer-set takes it
    double label_celsius;
};
inline constexpr buffer_set BUFFER_SETS[] = {{"25", 25.0}, {"20", 20.0}};
inline constexpr const buffer_set &DEFAULT_BUFFER_SET = BUFFER_SETS[0];

// The set of that name (the default for a name of none); the names, as
// an option offers them.
const buffer_set &buffer_set_named(const std::string &name);
std::vector<std::string> buffer_set_names();

// Whether a buffer, named by its label (4.01, 7.00, ...), is in the
// tables: the primary standards 1.68, 3.557, 3.776, 4.01, 6.86, 7.41,
// 9.18, 10.01, 12.45 and the technical buffers 4.00, 7.00, 7.01, 9.00,
// 9.21, 10.00.
bool buffer_in_tables(double nominal_ph);

// Whether a label names a technical buffer, whose label holds at its
// set's temperature (a primary standard's at 25 °C).
bool is_technical_buffer(double nominal_ph);

// The buffer's pH at a temperature, interpolated in its table (0 to 50 °C;
// outside, the nearest end), a technical buffer's label holding at
// label_celsius. A buffer not in the tables keeps its nominal pH at every
// temperature.
double buffer_ph(double nominal_ph, double celsius, double label_celsius);

// Every buffer in the tables, by its label, in order.
std::vector<double> tabled_buffers();
