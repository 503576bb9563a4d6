#include "time_format.h"

#include <stdio.h>
#include <stdlib.h>

std::string iso8601_local(const timespec &moment)
{
    tm parts;
    localtime_r(&moment.tv_sec, &parts);
    char text[64];
    size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    long offset_minutes = parts.tm_gmtoff / 60;
    snprintf(text + length, sizeof text - length, ".%03ld%c%02ld:%02ld", moment.tv_nsec / 1000000,
             offset_minutes < 0 ? '-' : '+', labs(offset_minutes) / 60, labs(offset_minutes) % 60);
    return text;
}

timespec wall_clock_now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}
