// The host program's clock for spacing and timing readings: monotonic, so
// that a change of the wall clock moves no interval.
#pragma once

#include <time.h>

inline double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
