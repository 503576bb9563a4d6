// The small facts about the meter and its line that every tool shares: how
// many channels it has, how long the driver's reading of one takes, and the
// clock that readings are spaced and timed by.
#pragma once

#include <stdint.h>
#include <time.h>

// Channel 0 pH, 1 electrode potential in mV, 2 temperature in °C.
constexpr int32_t CHANNEL_COUNT = 3;

// The driver's reading: the line settles 100 ms before the command, and the
// driver reads once, 200 ms after it; a reading takes 300 ms at least.
constexpr int SETTLE_MS = 100;
constexpr int DRIVER_READ_MS = 200;
constexpr int READING_MS = SETTLE_MS + DRIVER_READ_MS;

// What the meter can show of each channel: a value outside these never
// came from it, and a sample from elsewhere (the broker) that carries one
// is refused.
constexpr double PH_SHOWN_MIN = -2.0, PH_SHOWN_MAX = 16.0;
constexpr double MV_SHOWN_MIN = -2000.0, MV_SHOWN_MAX = 2000.0;
constexpr double CELSIUS_SHOWN_MIN = -10.0, CELSIUS_SHOWN_MAX = 110.0;

// Monotonic, so that a change of the wall clock moves no interval.
inline double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The same clock in whole milliseconds, for waits and timeouts.
inline int64_t monotonic_milliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
