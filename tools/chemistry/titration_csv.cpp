/*
 * Writes titration rows as CSV text and reads CSV text back into points of volume and pH. The
 * writer and csv_point share the same number formats, so points taken from live readings equal
 * those parsed later from the file. When reading, the first row that is neither blank nor a # line
 * settles the separator and the two columns, and the rows after it are taken by that choice. A row
 * without two usable numbers is only counted, while a layout that cannot be settled ends the
 * reading with an error.
 */
#include "titration_csv.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr double NO_VALUE = -777.0;  // the driver's "no value"
constexpr char ML_FORMAT[] = "%.4f";
constexpr char VALUE_FORMAT[] = "%.6g";

struct csv_columns {
    int ml = -1;
    int ph = -1;
};

// A failed reading, NaN or exactly NO_VALUE, becomes an empty field, which parse_number later
// refuses, so it never comes back as a number.
std::string cell(double value, const char *pattern)
{
    if (std::isnan(value) || value == NO_VALUE)
        return "";
    char text[32];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// The comma comes last because it may be a decimal comma: "1,5;7,02" holds two fields split at the
// semicolon, not three.
char separator_of(const std::string &line)
{
    if (line.find(';') != std::string::npos)
        return ';';
    if (line.find('\t') != std::string::npos)
        return '\t';
    return ',';
}

std::vector<std::string> split(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline reports no empty field after a final separator, so "1,2," would give two fields; the
    // third is added here.
    if (!line.empty() && line.back() == separator)
        fields.push_back("");
    return fields;
}

// A header name reduced to lower-case letters and digits: "Volume (mL)"
// becomes "volumeml".
std::string plain_name(const std::string &name)
{
    std::string plain;
    for (unsigned char c : name)
        if (std::isalnum(c))
            plain += static_cast<char>(std::tolower(c));
    return plain;
}

bool names_volume(const std::string &plain)
{
    // rfind with position 0 matches only at the start, so this is a prefix test.
    return plain == "ml" || plain == "v" || plain == "vml" || plain.rfind("vol", 0) == 0 ||
           plain.rfind("titrant", 0) == 0;
}

// Trims blanks, quotes and the carriage return of a CRLF file, then wants the whole rest to be one
// finite number. *value may be written even when the answer is false.
bool parse_number(std::string field, char separator, double *value)
{
    size_t first = field.find_first_not_of(" \t\"");
    size_t last = field.find_last_not_of(" \t\"\r");
    if (first == std::string::npos)
        return false;
    field = field.substr(first, last - first + 1);
    // With a comma as separator no field can hold one; otherwise "7,02" is read as 7.02.
    if (separator != ',')
        for (char &c : field)
            if (c == ',')
                c = '.';
    char *end = nullptr;
    *value = strtod(field.c_str(), &end);
    // strtod also accepts "nan" and "inf", which isfinite turns away.
    return end != field.c_str() && *end == '\0' && std::isfinite(*value);
}

bool is_header(const std::vector<std::string> &fields, char separator)
{
    double ignored;
    for (const std::string &field : fields)
        if (!parse_number(field, separator, &ignored))
            return true;
    return false;
}

csv_columns columns_named(const std::vector<std::string> &names)
{
    csv_columns columns;
    for (size_t i = 0; i < names.size(); i++) {
        std::string plain = plain_name(names[i]);
        if (columns.ml < 0 && names_volume(plain))
            columns.ml = static_cast<int>(i);
        if (columns.ph < 0 && plain == "ph")
            columns.ph = static_cast<int>(i);
    }
    // Two columns under other names: volume, then pH.
    if ((columns.ml < 0 || columns.ph < 0) && names.size() == 2)
        return {0, 1};
    return columns;
}

bool skipped_line(const std::string &line)
{
    size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

std::string titration_csv_row(const titration_row &row)
{
    return row.time + "," + cell(row.seconds, "%.3f") + "," + cell(row.ml, ML_FORMAT) + "," +
           cell(row.ph, VALUE_FORMAT) + "," + cell(row.millivolts, VALUE_FORMAT) + "," +
           cell(row.celsius, VALUE_FORMAT) + "\n";
}

// Rounds through the text: 12.34567 mL is written as 12.3457 and comes back as that. Meant for
// rows that have a pH, since an empty cell would come back as 0.
titration_point csv_point(const titration_row &row)
{
    return {std::strtod(cell(row.ml, ML_FORMAT).c_str(), nullptr), std::strtod(cell(row.ph, VALUE_FORMAT).c_str(), nullptr)};
}

csv_points parse_titration_csv(const std::string &text)
{
    csv_points result;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    char separator = ',';
    csv_columns columns;
    while (std::getline(in, line)) {
        if (skipped_line(line))
            continue;
        if (first) {
            first = false;
            separator = separator_of(line);
            std::vector<std::string> fields = split(line, separator);
            if (is_header(fields, separator)) {
                columns = columns_named(fields);
                if (columns.ml < 0 || columns.ph < 0) {
                    result.error = "no volume and pH columns in the header (names such as \"ml\" or "
                                   "\"volume\", and \"ph\")";
                    return result;
                }
                // A header holds no data; a first row of two numbers falls through instead and is
                // read as the first point.
                continue;
            }
            if (fields.size() != 2) {
                result.error = "no header, and more than two columns: which are volume and pH?";
                return result;
            }
            columns = {0, 1};
        }
        std::vector<std::string> fields = split(line, separator);
        titration_point p;
        // The size test must come first: it keeps a short row from being indexed past its end.
        bool have_both = static_cast<int>(fields.size()) > std::max(columns.ml, columns.ph) &&
                         parse_number(fields[columns.ml], separator, &p.ml) &&
                         parse_number(fields[columns.ph], separator, &p.ph) && p.ph != NO_VALUE;
        if (have_both)
            result.points.push_back(p);
        else
            result.rows_skipped++;
    }
    // Still true only when each line was blank or a # line, or the text was empty.
    if (first)
        result.error = "no rows";
    return result;
}
