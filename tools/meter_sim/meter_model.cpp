#include "meter_model.h"

#include <cmath>

namespace {

constexpr double GAS_CONSTANT = 8.314462618;  // J/(mol K)
constexpr double FARADAY = 96485.33212;       // C/mol
constexpr double KELVIN_OFFSET = 273.15;
constexpr double ISOPOTENTIAL_PH = 7.0;
constexpr double ROOM_MEAN_CELSIUS = 22.0;
constexpr double ROOM_SWING_CELSIUS = 1.5;
constexpr double ROOM_PERIOD_SECONDS = 900.0;
constexpr double PI = 3.14159265358979323846;

// Ion product of water as a function of the absolute temperature (Harned
// and Owen's fit): pKw is 14.00 near 25 degrees, lower when warmer.
double water_ion_product(double celsius)
{
    double kelvin = celsius + KELVIN_OFFSET;
    double pkw = 4470.99 / kelvin - 6.0875 + 0.01706 * kelvin;
    return std::pow(10.0, -pkw);
}

}  // namespace

double room_celsius(double seconds)
{
    return ROOM_MEAN_CELSIUS + ROOM_SWING_CELSIUS * std::sin(2.0 * PI * seconds / ROOM_PERIOD_SECONDS);
}

double titration_ph(const titration_setup &setup, double base_ml, double celsius)
{
    // Charge balance: [H+] - [OH-] equals the excess of acid over base,
    // diluted in the whole volume; [H+][OH-] = Kw.
    double excess = (setup.acid_molar * setup.acid_ml - setup.base_molar * base_ml) /
                    (setup.acid_ml + base_ml);
    double kw = water_ion_product(celsius);
    double hydrogen = (excess + std::sqrt(excess * excess + 4.0 * kw)) / 2.0;
    return -std::log10(hydrogen);
}

double nernst_millivolts(double ph, double celsius)
{
    double slope_volts = GAS_CONSTANT * (celsius + KELVIN_OFFSET) * std::log(10.0) / FARADAY;
    return -1000.0 * slope_volts * (ph - ISOPOTENTIAL_PH);
}

meter_values model_values(const titration_setup &setup, double seconds, double ph_noise)
{
    double equivalence_ml = setup.acid_molar * setup.acid_ml / setup.base_molar;
    double ml_per_second = equivalence_ml / setup.seconds_to_equivalence;
    double cycle = 2.0 * setup.seconds_to_equivalence;
    double base_ml = ml_per_second * std::fmod(seconds, cycle);

    meter_values values;
    values.celsius = room_celsius(seconds);
    values.ph = titration_ph(setup, base_ml, values.celsius) + ph_noise;
    values.millivolts = nernst_millivolts(values.ph, values.celsius);
    return values;
}
