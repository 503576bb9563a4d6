#include "recording/csv_out.h"

#include <cstdio>

#include "vantrel.h"

const char *const CHANNEL_COLUMNS[CHANNEL_COUNT] = {"ph", "millivolts", "celsius"};

// One sample a row; per channel: when its reading began (ISO 8601, and
// seconds since the first reading), the value (empty when there was none)
// and the status, "ok" or "no value".
std::string log_csv_header()
{
    std::string row = "sample";
    for (const char *column : CHANNEL_COLUMNS) {
        std::string name = column;
        row += "," + name + "_time," + name + "_seconds," + name + "," + name + "_status";
    }
    return row + "\n";
}

namespace {

std::string value_field(double value)
{
    if (value == VANTREL_NO_VALUE)
        return "";
    char text[32];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

std::string log_csv_row(const sample &s)
{
    std::string row = std::to_string(s.number);
    char seconds[32];
    for (const timed_reading &reading : s.readings) {
        snprintf(seconds, sizeof seconds, "%.3f", reading.seconds);
        row += "," + reading.time + "," + seconds + "," + value_field(reading.value) + "," +
               (has_value(reading) ? "ok" : "no value");
    }
    return row + "\n";
}
