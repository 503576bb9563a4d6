// A titration on file: the rows vantrel titrate writes, and the reading of
// a CSV back into points, also from other instruments and data loggers.
//
// Reading: UTF-8 (a byte-order mark skipped) or UTF-16 with its mark.
// Fields separated by semicolons, tabs, commas or spaces; numbers with a
// decimal point, or a decimal comma where the separator is not a comma or
// the field is quoted. A comma-separated file whose unquoted numbers hold
// decimal commas cannot be split into its fields: refused, never guessed.
// Lines before the header (a title, metadata) are skipped: the header is
// the last line before the first row of numbers that names a volume and a
// pH column. Names are matched by whole words, in the languages of the
// classroom loggers ("Volume (mL)", "V(NaOH) / mL", "NaOH added (mL)",
// "Volumen", "pH-Wert"; "Voltage (mV)" is no volume); without a header, two
// columns are volume and pH. Columns named "Run N: ..." are runs of their
// own. A burette's reading ("Burette reading (mL)") is a volume only where
// no column names the volume added: then each reading less the first,
// whichever way its scale runs. Where the volume is left empty on the rows between additions (a
// logger reading on a clock), each addition's pH is the last one read
// before the next addition: the settled value.
//
// Refused with a warning naming the row: a row whose number of fields
// differs from the header's, a pH outside -2...16, a volume that is not a
// decimal number or lies outside 0...10000 mL. Memory grows with the readings kept (at most MAX_CSV_READINGS),
// not with the file or its longest line.
#pragma once

#include "chemistry/titration_analysis.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

constexpr char TITRATION_CSV_HEADER[] = "time,seconds,ml,ph,millivolts,celsius,dph_dml,d2ph_dml2\n";
constexpr size_t MAX_CSV_READINGS = 1000000;
constexpr size_t MAX_CSV_LINE = 4096;       // longer lines are refused rows
constexpr size_t MAX_CSV_WARNINGS = 20;     // named; beyond, counted
constexpr double LOWEST_CSV_PH = -2.0, HIGHEST_CSV_PH = 16.0;
constexpr double LARGEST_CSV_ML = 10000.0;

struct titration_row {
    std::string time;   // ISO 8601
    double seconds;     // since the first reading
    double ml;
    double ph;          // NaN, or the driver's NO_VALUE, for no value
    double millivolts;
    double celsius;
    double slope = NAN;     // dpH/dmL, NaN when not known yet
    double curvature = NAN; // d2pH/dmL2
};

// One line of the CSV; a failed reading or an unknown derivative is an
// empty field.
std::string titration_csv_row(const titration_row &row);

// The row's volume and pH as the CSV holds them, so that a summary from
// the readings and one from their CSV are the same.
titration_point csv_point(const titration_row &row);

// The first and second derivative so far, as a student computes them in a
// table: the slope between each reading and the one before (readings with
// a pH only, at a larger volume), and the change of that slope over the
// distance between the two intervals' middles. Fed the rows in order.
class csv_derivatives {
public:
    void fill(titration_row *row);

private:
    bool have_last_ = false;
    titration_point last_{0.0, 0.0};
    double last_slope_ = NAN, last_slope_ml_ = NAN;
};

// A titration's readings as titrate writes them, kept the one way for
// every front-end that records one (titrate, the page's titration and its
// record in the store): each row's derivatives so far and its CSV line,
// the points with a pH for the analysis, the mean of the temperatures.
// Fed the rows in order.
class titration_series {
public:
    // Fills in the row's derivatives; answers its line of the CSV.
    std::string csv_row(titration_row *row);
    // Keeps the row's point, when it has a pH, and its temperature.
    void keep(const titration_row &row);
    // Both, for a row that cannot fail to be written.
    std::string add(titration_row *row);

    const std::vector<titration_point> &points() const { return points_; }
    size_t without_ph() const { return without_ph_; }
    double celsius_mean() const { return celsius_count_ > 0 ? celsius_sum_ / celsius_count_ : NAN; }

private:
    csv_derivatives derivatives_;
    std::vector<titration_point> points_;
    size_t without_ph_ = 0;
    double celsius_sum_ = 0.0;
    int celsius_count_ = 0;
};

struct csv_run {
    std::string name;               // "Run 1" for a multi-run export, else empty
    std::vector<titration_point> points;
    double celsius = NAN;           // the mean of a temperature column, if any
    bool from_burette_reading = false;  // the volumes are a burette's readings less the first
};

struct csv_titration {
    std::vector<csv_run> runs;          // one for an ordinary file
    size_t rows_skipped = 0;            // data rows without a volume and a pH
    std::vector<std::string> warnings;  // rows refused, each named
    size_t warnings_unnamed = 0;        // beyond MAX_CSV_WARNINGS
    std::string error;                  // why no titration could be read, or empty
    bool ambiguous = false;             // the error: fields that cannot be told apart
};

// Reads a CSV as it comes, a piece at a time.
class titration_csv_reader {
public:
    void feed(const char *bytes, size_t count);
    csv_titration finish();

private:
    struct run_columns;
    void decide_encoding();
    void flush(run_columns &run);
    void take_byte(unsigned char byte);
    void take_char(unsigned long code);
    void end_line();
    void line(const std::string &text);
    bool choose_header();
    void data_row(const std::vector<std::string> &fields, bool quoted_comma);
    void warn(const std::string &text);

    enum class encoding { unknown, utf8, utf16le, utf16be } encoding_ = encoding::unknown;
    std::string start_;            // the first bytes, until the encoding is known
    int pending_byte_ = -1;        // the first byte of a UTF-16 unit
    unsigned long high_surrogate_ = 0;
    std::string current_;
    bool overlong_ = false;
    bool last_cr_ = false;
    size_t line_number_ = 0;
    std::vector<std::string> before_header_;  // the last few lines that were no data
    bool have_columns_ = false;
    char separator_ = ',';
    size_t field_count_ = 0;
    struct run_columns {
        std::string name;
        size_t ml, ph;
        long celsius;
        bool from_reading = false;  // the volume column is a burette's reading
        bool have_pending = false;
        titration_point pending{0.0, 0.0};
        double celsius_sum = 0.0;
        size_t celsius_count = 0;
    };
    std::vector<run_columns> columns_;
    size_t kept_ = 0;
    csv_titration result_;
};

// The whole text at once.
csv_titration parse_titration_csv(const std::string &text);
