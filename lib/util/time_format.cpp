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

namespace {

// The number the digits of TEXT from AT on make, COUNT of them; -1 when one
// is not a digit.
int digits_at(const std::string &text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; i++) {
        if (i >= text.size() || static_cast<unsigned>(text[i] - '0') >= 10U)
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool is_iso8601_time(const std::string &text)
{
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return false;
    int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    size_t at = 19;
    if (text[at] == '.') {
        size_t first = ++at;
        while (at < text.size() && static_cast<unsigned>(text[at] - '0') < 10U)
            at++;
        if (at == first || at - first > 9)
            return false;
    }
    if (at + 1 == text.size() && text[at] == 'Z')
        return true;
    if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':')
        return false;
    int offset_hours = digits_at(text, at + 1, 2), offset_minutes = digits_at(text, at + 4, 2);
    return offset_hours >= 0 && offset_hours <= 23 && offset_minutes >= 0 && offset_minutes <= 59;
}
