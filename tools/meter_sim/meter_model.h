// The simulated meter's sample: a strong acid titrated by a strong base at a
// steady rate, with a glass electrode whose potential follows the pH at the
// present temperature, in a room whose temperature drifts slowly.
#pragma once

struct meter_values {
    double ph;
    double millivolts;
    double celsius;
};

struct titration_setup {
    double acid_molar = 0.1;           // hydrochloric acid in the beaker
    double acid_ml = 50.0;
    double base_molar = 0.1;           // sodium hydroxide from the burette
    double seconds_to_equivalence = 60.0;
    double noise_ph = 0.002;           // electrode noise, standard deviation
};

// Room temperature at a time: a slow swing around 22 degrees.
double room_celsius(double seconds);

// pH of the beaker when base_ml of base have run in, at the temperature
// given (the ion product of water depends on it).
double titration_ph(const titration_setup &setup, double base_ml, double celsius);

// Electrode potential for a pH at a temperature: the Nernst slope, zero at
// the isopotential point pH 7.
double nernst_millivolts(double ph, double celsius);

// What the meter shows at a time after the start. The burette refills and a
// fresh sample starts every two equivalence times, so the curve repeats.
meter_values model_values(const titration_setup &setup, double seconds, double ph_noise);
