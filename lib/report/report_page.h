// A class's titrations on one printable HTML page: per titration its curve
// (pH against the volume added) as inline SVG with each equivalence point
// marked, the points, pKa and concentration in words, and a table of all
// of them at the end. Text in, text out: every text from a record is
// escaped, and bytes that are not UTF-8 are shown as U+FFFD.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct report_point {
    double ml, ph;
};

struct report_titration {
    int64_t session = 0;
    std::string started, bench, sample, group, note;
    std::vector<report_point> curve;        // in order of volume
    std::vector<double> equivalence_ml, equivalence_ph, half_equivalence_ph;  // NaN where none
    double analyte_molar;                   // NaN when not known
};

// The spread of the class's results (the analyte's concentrations): mean,
// sample standard deviation, and the one result that lies apart by
// Grubbs' test, two-sided at 95 %, for 3 to 30 results. A result apart is
// flagged, never left out of the mean.
struct class_spread {
    size_t count = 0;
    double mean = NAN, deviation = NAN;   // deviation NaN below two results
    long apart = -1;                      // the index in the values given, -1 for none
    double grubbs = NAN, critical = NAN;  // NaN where the test does not apply
};
class_spread spread_of(const std::vector<double> &values);  // NaN values skipped

// The page, a whole HTML document; `heading` is shown escaped.
std::string report_page(const std::string &heading, const std::vector<report_titration> &titrations);

// Text for HTML content or a quoted attribute: & < > " ' escaped, control
// characters other than newline and tab dropped, invalid UTF-8 as U+FFFD.
std::string html_text(const std::string &bytes);

// The numbers of a list in a JSON object of the analysis ("key": [1.5,
// null, 2]); null as NaN; empty when the key is missing.
std::vector<double> json_number_list(const std::string &json, const std::string &key);
// A single number ("key": 0.1), NaN when null or missing.
double json_number(const std::string &json, const std::string &key);
