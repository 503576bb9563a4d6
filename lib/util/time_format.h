// The tools' one clock and time format. A moment is kept in 64-bit integers
// on every processor: the i386 C library's time_t ends in January 2038,
// and a record store outlives a PC. What is written: ISO 8601 in local time
// with milliseconds and the offset from UTC, 2026-12-22T10:42:27.123+01:00,
// into a CSV, a page or a message; the same moment in UTC,
// 2026-12-22T09:42:27.123Z, in the record store.
#pragma once

#include <stdint.h>
#include <string>

struct wall_time {
    int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
    int32_t nanoseconds = 0;  // within that second
};

// The wall clock now, for the moment a reading starts.
wall_time wall_clock_now();

std::string iso8601_local(const wall_time &moment);
std::string iso8601_utc(const wall_time &moment);
// Local time to the minute, 2026-12-22 10:42, for a plot's title.
std::string local_minute(const wall_time &moment);

// The moment of a UTC time written YYYY-MM-DDTHH:MM:SS (what follows the
// seconds is not read), as the store writes it; false if it is not one.
bool utc_seconds_of(const std::string &text, int64_t *seconds);

// Whether TEXT is a moment as the tools write one: YYYY-MM-DDTHH:MM:SS,
// a fraction of the second or none, then Z or the offset +HH:MM or -HH:MM;
// every field within its range (the day within its month).
bool is_iso8601_time(const std::string &text);
