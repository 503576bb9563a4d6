// A series as log takes it: each sample holds the three channels' readings,
// each with the moment its reading began.
#pragma once

#include "commands.h"

#include <string>
#include <vector>

struct timed_reading {
    std::string time;   // ISO 8601, local time with milliseconds and UTC offset
    double seconds;     // since the first reading of the series
    double value;       // NO_VALUE when the reading gave none
};

struct sample {
    timed_reading readings[CHANNEL_COUNT];
};

// The name of each channel's columns in the CSV.
extern const char *const CHANNEL_COLUMNS[CHANNEL_COUNT];

inline bool has_value(const timed_reading &reading) { return reading.value != NO_VALUE; }
