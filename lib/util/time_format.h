// The one way the tools write a moment into a CSV, a page or a message:
// ISO 8601 in local time with milliseconds and the offset from UTC,
// 2026-12-22T10:42:27.123+01:00.
#pragma once

#include <string>
#include <time.h>

std::string iso8601_local(const timespec &moment);

// The wall clock now, for the moment a reading starts.
timespec wall_clock_now();
