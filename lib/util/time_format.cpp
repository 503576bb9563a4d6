// Built with a 64-bit time_t on i386 too (_TIME_BITS=64, see
// CMakeLists.txt): this file is the only place where the tools meet the C
// library's time functions, and none of its types leave it.
#include "time_format.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static_assert(sizeof(time_t) == 8, "the wall clock needs a 64-bit time_t");

namespace {

// The moment in strftime's FORMAT, in local time or in UTC, its parts in
// *parts; "" where the C library cannot break it down.
std::string shown(const wall_time &moment, bool local, const char *format, tm *parts)
{
    time_t t = static_cast<time_t>(moment.seconds);
    if ((local ? localtime_r(&t, parts) : gmtime_r(&t, parts)) == nullptr)
        return "";
    char text[48];
    return std::string(text, strftime(text, sizeof text, format, parts));
}

// ".123", the milliseconds of a moment.
std::string milliseconds(const wall_time &moment)
{
    char text[8];
    snprintf(text, sizeof text, ".%03d", moment.nanoseconds / 1000000);
    return text;
}

}  // namespace

wall_time wall_clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

std::string iso8601_local(const wall_time &moment)
{
    tm parts{};
    std::string text = shown(moment, true, "%Y-%m-%dT%H:%M:%S", &parts);
    if (text.empty())
        return text;
    long offset_minutes = parts.tm_gmtoff / 60;
    char offset[40];
    snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', labs(offset_minutes) / 60,
             labs(offset_minutes) % 60);
    return text + milliseconds(moment) + offset;
}

std::string iso8601_utc(const wall_time &moment)
{
    tm parts{};
    std::string text = shown(moment, false, "%Y-%m-%dT%H:%M:%S", &parts);
    return text.empty() ? text : text + milliseconds(moment) + "Z";
}

std::string local_minute(const wall_time &moment)
{
    tm parts{};
    return shown(moment, true, "%Y-%m-%d %H:%M", &parts);
}

bool utc_seconds_of(const std::string &text, int64_t *seconds)
{
    tm parts{};
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr)
        return false;
    *seconds = static_cast<int64_t>(timegm(&parts));
    return true;
}
