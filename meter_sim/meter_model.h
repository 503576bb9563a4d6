// The simulated meter's sample: an acid (strong, or weak with one or more
// pKa values) titrated by a strong base added at a steady rate, or a base
// (strong, or weak: ammonia, carbonate) titrated by a strong acid, with a glass
// electrode whose potential follows the pH at the present temperature, in a
// room whose temperature drifts slowly. Or the electrode standing in
// calibration buffers, one after the other.
#pragma once

#include <cmath>
#include <vector>

struct meter_values {
    double ph;
    double millivolts;
    double celsius;
};

// The glass electrode: its slope as a share of the Nernst slope and its
// potential at pH 7. The meter shows the pH as calibrated against this
// electrode, so the slope and the offset show only in the potential.
struct electrode_setup {
    double slope_percent = 100.0;
    double offset_mv = 0.0;
};

// With base_in_beaker the sample is the base (acid_molar and acid_ml are
// the sample's, base_molar the titrant's, hydrochloric acid): the fully
// deprotonated form of the acid whose pKa values are given (ammonia: 9.25;
// carbonate: 6.35, 10.33), or with none a strong base (one hydroxide a
// molecule, as sodium hydroxide).
struct titration_setup {
    double acid_molar = 0.1;           // the sample in the beaker
    double acid_ml = 50.0;
    std::vector<double> acid_pka;      // empty: a strong acid (one proton, fully dissociated)
    bool base_in_beaker = false;
    double base_molar = 0.1;           // the titrant from the burette: sodium hydroxide, or acid
    double seconds_to_equivalence = 60.0;
    double base_ml_per_minute = 0.0;   // when above 0, the rate; else from seconds_to_equivalence
    double noise_ph = 0.002;           // electrode noise, standard deviation
    electrode_setup electrode;
    double steady_celsius = NAN;       // when a number, the room holds this temperature
    // A disturbed electrode: from this volume on the pH reads held_step_ph
    // higher than the sample's (NaN: never).
    double held_step_ml = NAN;
    double held_step_ph = 1.0;
};

// Room temperature at a time: a slow swing around 22 degrees.
double room_celsius(double seconds);

// The sample's temperature at a time: the room's, or the steady one set up.
double sample_celsius(const titration_setup &setup, double seconds);

// pH of the beaker when base_ml of titrant have run in, at the temperature
// given (the ion product of water depends on it), as the electrode shows it
// (with the held step, if any).
double titration_ph(const titration_setup &setup, double base_ml, double celsius);

// Titrant volume at the first equivalence point (one proton per molecule).
double first_equivalence_ml(const titration_setup &setup);

// Base volume run in at a time after the start. The burette refills and a
// fresh sample starts once one more equivalence volume than the acid has
// protons has run in, so the curve repeats.
double base_ml_at(const titration_setup &setup, double seconds);

// Electrode potential for a pH at a temperature: the Nernst slope, zero at
// the isopotential point pH 7.
double nernst_millivolts(double ph, double celsius);

// The same for the electrode as set up, with its slope and offset.
double electrode_millivolts(const electrode_setup &electrode, double ph, double celsius);

// What the meter shows at a time after the start.
meter_values model_values(const titration_setup &setup, double seconds, double ph_noise);

// The same after a volume of titrant, whatever the time (a titration by
// hand).
meter_values model_values_at(const titration_setup &setup, double base_ml, double seconds, double ph_noise);

// What the meter shows with the electrode in a buffer (named by its
// label, a technical buffer's holding at label_celsius) at a temperature.
meter_values buffer_values(const electrode_setup &electrode, double nominal_ph, double label_celsius,
                           double celsius, double ph_noise);
