#include "csv_out.h"

#include <cerrno>
#include <cstring>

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

namespace {

bool failed(const csv_out &csv, std::string *why)
{
    *why = "cannot write " + csv.path + ": " + strerror(errno);
    return false;
}

// The row is flushed at once, so that a full disk shows at this sample and
// an interrupted series leaves every row it took.
bool write_row(csv_out *csv, const std::string &row, std::string *why)
{
    if (fputs(row.c_str(), csv->file) < 0 || fflush(csv->file) != 0)
        return failed(*csv, why);
    return true;
}

}  // namespace

bool csv_open(csv_out *csv, const std::string &path, std::string *why)
{
    csv->path = path;
    csv->file = fopen(path.c_str(), "w");
    if (csv->file == nullptr)
        return failed(*csv, why);
    return write_row(csv, log_csv_header(), why);
}

bool csv_write_sample(csv_out *csv, const sample &s, std::string *why)
{
    return write_row(csv, log_csv_row(s), why);
}

bool csv_close(csv_out *csv, std::string *why)
{
    if (csv->file == nullptr)
        return true;
    int closed = fclose(csv->file);
    csv->file = nullptr;
    if (closed != 0)
        return failed(*csv, why);
    return true;
}
