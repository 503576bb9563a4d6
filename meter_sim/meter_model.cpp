#include "meter_model.h"

#include "chemistry/chemistry.h"

#include <cmath>

namespace {

constexpr double ROOM_MEAN_CELSIUS = 22.0;
constexpr double ROOM_SWING_CELSIUS = 1.5;
constexpr double ROOM_PERIOD_SECONDS = 900.0;
constexpr double PI = 3.14159265358979323846;
// The pH range searched for the charge balance, and enough halvings to
// bring it to the last bit of a double.
constexpr double LOWEST_PH = -2.0;
constexpr double HIGHEST_PH = 16.0;
constexpr int HALVINGS = 64;

// Protons an acid molecule has given up, on average, at a hydrogen ion
// concentration: the sum of i times the share of the species that lost i.
// A strong acid has given up its one proton whatever the pH.
double protons_given_up(const std::vector<double> &pka, double hydrogen)
{
    if (pka.empty())
        return 1.0;
    // Shares relative to the fully protonated acid: K1...Ki / [H+]^i.
    double relative = 1.0, total = 1.0, weighted = 0.0;
    for (size_t i = 0; i < pka.size(); i++) {
        relative *= std::pow(10.0, -pka[i]) / hydrogen;
        total += relative;
        weighted += static_cast<double>(i + 1) * relative;
    }
    return weighted / total;
}

// The sample's charge per molecule, less its counter-ions', at a hydrogen
// ion concentration: an acid has the protons it gave up; a base, the fully
// deprotonated form of its acid, has taken up as many as it has pKa values
// (one for a strong base) less those given up again.
double sample_charge(const titration_setup &setup, double hydrogen)
{
    if (!setup.base_in_beaker)
        return -protons_given_up(setup.acid_pka, hydrogen);
    if (setup.acid_pka.empty())
        return 1.0;
    return static_cast<double>(setup.acid_pka.size()) - protons_given_up(setup.acid_pka, hydrogen);
}

int acid_protons(const titration_setup &setup)
{
    return setup.acid_pka.empty() ? 1 : static_cast<int>(setup.acid_pka.size());
}

}  // namespace

double room_celsius(double seconds)
{
    return ROOM_MEAN_CELSIUS + ROOM_SWING_CELSIUS * std::sin(2.0 * PI * seconds / ROOM_PERIOD_SECONDS);
}

double sample_celsius(const titration_setup &setup, double seconds)
{
    return std::isnan(setup.steady_celsius) ? room_celsius(seconds) : setup.steady_celsius;
}

double titration_ph(const titration_setup &setup, double base_ml, double celsius)
{
    // Charge balance: [H+] + [Na+] + (charge of the sample) = [OH-] + [Cl-],
    // with [H+][OH-] = Kw, everything diluted in the whole volume. The left
    // side less the right grows with [H+], so halving the pH range finds it.
    double volume = setup.acid_ml + base_ml;
    double sample = setup.acid_molar * setup.acid_ml / volume;
    double titrant = setup.base_molar * base_ml / volume;
    double titrant_charge = setup.base_in_beaker ? -titrant : titrant;
    double kw = water_ion_product(celsius);
    double low = LOWEST_PH, high = HIGHEST_PH;
    for (int i = 0; i < HALVINGS; i++) {
        double ph = (low + high) / 2.0;
        double hydrogen = std::pow(10.0, -ph);
        double surplus = hydrogen + titrant_charge - kw / hydrogen + sample * sample_charge(setup, hydrogen);
        if (surplus > 0.0)
            low = ph;  // too much positive charge: fewer hydrogen ions, a higher pH
        else
            high = ph;
    }
    double held = base_ml >= setup.held_step_ml ? setup.held_step_ph : 0.0;
    return (low + high) / 2.0 + held;
}

double first_equivalence_ml(const titration_setup &setup)
{
    return setup.acid_molar * setup.acid_ml / setup.base_molar;
}

double base_ml_at(const titration_setup &setup, double seconds)
{
    double equivalence_ml = first_equivalence_ml(setup);
    double ml_per_second = setup.base_ml_per_minute > 0.0 ? setup.base_ml_per_minute / 60.0
                                                          : equivalence_ml / setup.seconds_to_equivalence;
    double cycle_ml = (acid_protons(setup) + 1) * equivalence_ml;
    return std::fmod(ml_per_second * seconds, cycle_ml);
}

double nernst_millivolts(double ph, double celsius)
{
    return -nernst_slope_mv(celsius) * (ph - ISOPOTENTIAL_PH);
}

double electrode_millivolts(const electrode_setup &electrode, double ph, double celsius)
{
    return electrode.offset_mv + electrode.slope_percent / 100.0 * nernst_millivolts(ph, celsius);
}

meter_values model_values(const titration_setup &setup, double seconds, double ph_noise)
{
    return model_values_at(setup, base_ml_at(setup, seconds), seconds, ph_noise);
}

meter_values model_values_at(const titration_setup &setup, double base_ml, double seconds, double ph_noise)
{
    meter_values values;
    values.celsius = sample_celsius(setup, seconds);
    values.ph = titration_ph(setup, base_ml, values.celsius) + ph_noise;
    values.millivolts = electrode_millivolts(setup.electrode, values.ph, values.celsius);
    return values;
}

meter_values buffer_values(const electrode_setup &electrode, double nominal_ph, double label_celsius,
                           double celsius, double ph_noise)
{
    meter_values values;
    values.celsius = celsius;
    values.ph = buffer_ph(nominal_ph, celsius, label_celsius) + ph_noise;
    values.millivolts = electrode_millivolts(electrode, values.ph, celsius);
    return values;
}
