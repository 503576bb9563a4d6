/*
 * Writes titration readings out as CSV rows with their slopes, and reads CSV text from elsewhere
 * back into runs of volume and pH. In the reader, bytes pass through the encoding step into
 * characters, lines and then fields; lines before the first row of numbers wait as possible
 * headers, and later ones become readings. A reading stays pending in its run until the next
 * volume arrives, so finish has to be called after the last feed to store the final one. An error
 * stops the feeding, and finish then returns no runs, whereas a warning costs only the line or
 * values it names.
 */
#include "chemistry/titration_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Compared exactly, which works because a double holds this whole number without rounding; a field
// reading -777 parses to the same value.
constexpr double NO_VALUE = -777.0;  // the driver's "no value"
// csv_point formats with the same patterns as the written row, so a change here alters the
// derivatives as well as the text. Four decimals turn 1.23456 into 1.2346.
constexpr char ML_FORMAT[] = "%.4f";
constexpr char VALUE_FORMAT[] = "%.6g";
// Lines that are no data kept while looking for the header: a title, a
// names row, a units row.
constexpr size_t LINES_BEFORE_HEADER = 4;

// A missing value becomes an empty cell, so the row keeps its number of fields.
std::string cell(double value, const char *pattern)
{
    if (!std::isfinite(value) || value == NO_VALUE)
        return "";
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    // The length counts both ends: in " 7.0\r" the first kept character is at 1 and the last at 3,
    // which gives 3 characters.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The separator of a line: the first of semicolon, tab and comma it holds
// outside quotes, else spaces.
char separator_of(const std::string &line)
{
    // A doubled quote flips this twice and so leaves it as it was.
    bool quoted = false;
    bool seen[3] = {false, false, false};
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ';')
            seen[0] = true;
        else if (!quoted && c == '\t')
            seen[1] = true;
        else if (!quoted && c == ',')
            seen[2] = true;
    }
    // The order matters for decimal commas: "1,5;7,02" holds both marks, and taking the semicolon
    // first leaves 1,5 and 7,02 whole.
    return seen[0] ? ';' : seen[1] ? '\t' : seen[2] ? ',' : ' ';
}

struct split_line {
    std::vector<std::string> fields;
    // Lets data_row tell a file that quotes its decimal commas from one where they cannot be told
    // from separators.
    bool quoted_comma = false;  // a comma inside quotes (a quoted decimal comma)
};

// Fields between separators, quotes removed ("" inside quotes is one
// quote). Spaces: runs of them separate, and a name's unit in brackets
// stays with it ("Volume (mL)").
split_line split(const std::string &line, char separator)
{
    split_line s;
    std::string field;
    // any records that a field has begun even if it is still empty, so that "" between spaces
    // counts as a field while a run of spaces does not.
    bool quoted = false, any = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                i++;
            } else {
                quoted = !quoted;
            }
            any = true;
        } else if (!quoted && (c == separator || (separator == ' ' && c == '\t'))) {
            if (separator == ' ' && field.empty() && !any)
                continue;  // a run of spaces
            s.fields.push_back(field);
            field.clear();
            any = false;
        } else {
            if (quoted && c == ',')
                s.quoted_comma = true;
            field += c;
            any = true;
        }
    }
    // With a real separator the last field counts even when empty: "1.5;" gives two fields, which
    // keeps the count equal to the header's. Trailing spaces add no field.
    if (separator != ' ' || any)
        s.fields.push_back(field);
    if (separator == ' ') {
        // A unit after a slash is joined as well: "Volume / mL pH" first splits into four pieces
        // and ends as "Volume / mL" and "pH".
        std::vector<std::string> joined;
        for (const std::string &f : s.fields)
            if (!joined.empty() && (f[0] == '(' || f[0] == '[' || f == "/" || joined.back().back() == '/'))
                joined.back() += " " + f;
            else
                joined.push_back(f);
        s.fields = joined;
    }
    return s;
}

// A number: a decimal point, or one decimal comma and no point; nothing
// else in the field but spaces.
bool parse_number(const std::string &raw, double *value)
{
    std::string field = trimmed(raw);
    if (field.empty() || field.size() > 40)
        return false;
    // "7,02" becomes 7.02, and "1,234" is read as 1.234, not as a thousand. "1,234.5" keeps its
    // comma because it has a point too, and the check below refuses it.
    if (field.find('.') == std::string::npos && std::count(field.begin(), field.end(), ',') == 1)
        field[field.find(',')] = '.';
    // The cast to unsigned makes characters below '0' wrap round to large numbers, so one
    // comparison tests both ends of the digits.
    for (char c : field)
        if (!((static_cast<unsigned>(c - '0') < 10U) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;  // no hexadecimal, infinity or NaN
    char *end = nullptr;
    *value = std::strtod(field.c_str(), &end);
    // strtod has to use up the whole field: "1-2" stops at the minus and is refused, as is
    // "1e999", which overflows to infinity. The value may have been written even then, so callers
    // go by the result.
    return end != field.c_str() && *end == '\0' && std::isfinite(*value);
}

bool is_blank(const std::string &field)
{
    return trimmed(field).empty();
}

// Blank fields count neither as numbers nor as filled, so a row with gaps can still pass as data.
size_t count_numbers(const std::vector<std::string> &fields, size_t *filled)
{
    size_t numbers = 0;
    *filled = 0;
    for (const std::string &f : fields) {
        double ignored;
        if (is_blank(f))
            continue;
        (*filled)++;
        if (parse_number(f, &ignored))
            numbers++;
    }
    return numbers;
}

// Data: every field a number or blank, one number at least.
bool is_data(const std::vector<std::string> &fields)
{
    size_t filled;
    size_t numbers = count_numbers(fields, &filled);
    return numbers > 0 && numbers == filled;
}

// Data among text fields (a time of day, a sample's name): two numbers at
// least, and more numbers than text.
bool is_mostly_data(const std::vector<std::string> &fields)
{
    size_t filled;
    size_t numbers = count_numbers(fields, &filled);
    // "10:32;1.5;7.02" has 2 numbers in 3 filled fields, and 4 > 3 makes it data; two names beside
    // two numbers give 4 > 4, which does not.
    return is_data(fields) || (numbers >= 2 && 2 * numbers > filled);
}

// A name's words: letters and digits, lower case (bytes beyond ASCII are
// letters, so "versé" stays one word).
std::vector<std::string> words_of(const std::string &name)
{
    std::vector<std::string> words;
    std::string word;
    // The bytes are taken as unsigned because isalnum and tolower are undefined for negative
    // values, which a plain char beyond ASCII may have.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c >= 0x80) {
            word += static_cast<char>(std::tolower(c));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Compares whole words, so "ml" is not found inside a longer word; the words given have to be in
// lower case, as words_of makes them.
bool has_word(const std::vector<std::string> &words, std::initializer_list<const char *> any)
{
    for (const std::string &w : words)
        for (const char *a : any)
            if (w == a)
                return true;
    return false;
}

// The column's name less a run's prefix ("Run 1: Volume (mL)").
std::string run_prefix(const std::string &name, std::string *rest)
{
    // Only the first colon divides. Names without one share the empty prefix, so choose_header
    // gathers them into a single unnamed run.
    size_t colon = name.find(':');
    if (colon == std::string::npos) {
        *rest = name;
        return "";
    }
    *rest = name.substr(colon + 1);
    return trimmed(name.substr(0, colon));
}

bool names_ph(const std::vector<std::string> &w)
{
    // The second list keeps out columns that mention pH but hold something else, such as a slope
    // per mL or a voltage.
    return has_word(w, {"ph"}) && !has_word(w, {"ml", "mv", "dph", "dv", "ph2", "d2ph"});
}

bool names_volume(const std::vector<std::string> &w)
{
    // These words are ruled out first because "v" below stands for a volume: "Potential (V)" would
    // otherwise pass as one.
    if (has_word(w, {"ph", "mv", "voltage", "spannung", "potential", "tension", "time", "zeit", "temps"}))
        return false;
    return has_word(w, {"ml", "volume", "vol", "volumen", "added", "titrant", "zugabe", "burette", "buret",
                        "v", "verse", "versé", "ajouté", "añadido"});
}

// A burette's reading (its scale, rising or falling as the titrant runs
// out), not the volume added: "Burette reading (mL)", "Buret", "Reading".
bool names_burette_reading(const std::vector<std::string> &w)
{
    // The heading has to pass as a volume first, so "stand" counts only beside a word such as
    // "ml". A word for delivery outweighs the burette: "Burette, added (mL)" is already a volume
    // added.
    return names_volume(w) && has_word(w, {"burette", "buret", "bürette", "reading", "stand", "lecture"}) &&
           !has_word(w, {"added", "zugabe", "delivered", "dispensed", "verse", "versé", "ajouté", "añadido"});
}

bool names_temperature(const std::vector<std::string> &w)
{
    return has_word(w, {"celsius", "temperature", "temp", "temperatur", "température", "temperatura", "c"}) &&
           !has_word(w, {"ph", "ml"});
}

// Appends one code point as one to four bytes, the first telling the length and the others
// carrying six bits each. For 0xE9 the top bits give 0xC3 and the low six give 0xA9.
void append_utf8(std::string &out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A burette's readings, in the order read, as the volume added: each
// one's difference from the first, the scale rising or falling.
void to_volume_added(std::vector<titration_point> &points)
{
    if (points.empty())
        return;
    double first = points.front().ml;
    // The direction comes from the first and last readings alone: 50, 45.2, 40 falls, so the sign
    // is -1 and the volumes become 0, 4.8, 10. A last reading equal to the first counts as rising.
    double sign = points.back().ml >= first ? 1.0 : -1.0;
    for (titration_point &p : points)
        p.ml = sign * (p.ml - first);
}

}  // namespace

std::string titration_csv_row(const titration_row &row)
{
    // Eight fields in a fixed order, whatever is missing. The time goes in as it stands, without
    // quotes, so it must hold no comma.
    return row.time + "," + cell(row.seconds, "%.3f") + "," + cell(row.ml, ML_FORMAT) + "," +
           cell(row.ph, VALUE_FORMAT) + "," + cell(row.millivolts, VALUE_FORMAT) + "," +
           cell(row.celsius, VALUE_FORMAT) + "," + cell(row.slope, VALUE_FORMAT) + "," +
           cell(row.curvature, VALUE_FORMAT) + "\n";
}

// Sends the values through their written text and back, so that calculations use the very numbers
// that stand in the file. An empty cell comes back as 0, not as NaN.
titration_point csv_point(const titration_row &row)
{
    return {std::strtod(cell(row.ml, ML_FORMAT).c_str(), nullptr),
            std::strtod(cell(row.ph, VALUE_FORMAT).c_str(), nullptr)};
}

void csv_derivatives::fill(titration_row *row)
{
    // A row without pH leaves last_ alone, so the next slope spans the gap between the readings on
    // either side.
    if (!std::isfinite(row->ph) || row->ph == NO_VALUE || !std::isfinite(row->ml))
        return;
    titration_point now = csv_point(*row);
    // The volume has to grow, or the division would be by zero or run backwards. Otherwise the row
    // gets no slope here, though the reading still becomes the one to compare with next.
    if (have_last_ && now.ml > last_.ml) {
        row->slope = (now.ph - last_.ph) / (now.ml - last_.ml);
        // A slope belongs to the middle of its interval, and the curvature is the change between
        // two such middles. Readings (1, 4.0), (2, 4.5), (3, 5.5) give slopes 0.5 at 1.5 mL and
        // 1.0 at 2.5 mL, hence a curvature of 0.5.
        double middle = (now.ml + last_.ml) / 2.0;
        if (std::isfinite(last_slope_) && middle > last_slope_ml_)
            row->curvature = (row->slope - last_slope_) / (middle - last_slope_ml_);
        last_slope_ = row->slope;
        last_slope_ml_ = middle;
    }
    last_ = now;
    have_last_ = true;
}

namespace {

bool is_value(double value) { return std::isfinite(value) && value != NO_VALUE; }

}  // namespace

// Fills the row's slope and curvature as well as returning its text. Each call moves the
// derivatives on, so rows go through once, in the order they were read.
std::string titration_series::csv_row(titration_row *row)
{
    derivatives_.fill(row);
    return titration_csv_row(*row);
}

void titration_series::keep(const titration_row &row)
{
    if (is_value(row.ph))
        points_.push_back(csv_point(row));
    else
        without_ph_++;
    // The temperature counts even from a row without pH.
    if (is_value(row.celsius)) {
        celsius_sum_ += row.celsius;
        celsius_count_++;
    }
}

std::string titration_series::add(titration_row *row)
{
    std::string line = csv_row(row);
    keep(*row);
    return line;
}

void titration_csv_reader::feed(const char *bytes, size_t count)
{
    // All state lives in the reader, so the input may be cut into pieces anywhere, even inside a
    // character or between CR and LF.
    for (size_t i = 0; i < count && result_.error.empty(); i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (encoding_ != encoding::unknown) {
            take_byte(b);
            continue;
        }
        // The first bytes are held back until they settle the encoding, normally at two; EF BB
        // waits for a third.
        start_ += static_cast<char>(b);
        if (start_.size() == 2 && start_ == "\xEF\xBB")
            continue;  // perhaps UTF-8's mark
        if (start_.size() >= 2)
            decide_encoding();
    }
}

// The encoding from a byte-order mark, or from a zero byte among the first
// two (UTF-16 without a mark); else UTF-8.
void titration_csv_reader::decide_encoding()
{
    // The held bytes are replayed through take_byte at the end, less any mark, so encoding_ has to
    // be set before that loop.
    std::string taken = start_;
    start_.clear();
    size_t skip = 0;
    if (taken.size() >= 2 && taken[0] == '\xFF' && taken[1] == '\xFE') {
        encoding_ = encoding::utf16le;
        skip = 2;
    } else if (taken.size() >= 2 && taken[0] == '\xFE' && taken[1] == '\xFF') {
        encoding_ = encoding::utf16be;
        skip = 2;
    } else if (taken == "\xEF\xBB\xBF") {
        encoding_ = encoding::utf8;
        skip = 3;
    } else if (taken.size() >= 2 && taken[1] == '\0' && taken[0] != '\0') {
        // A header or number starts with an ASCII character, whose UTF-16 unit has one zero byte;
        // its place tells the byte order. 'V' followed by 0 is little-endian.
        encoding_ = encoding::utf16le;
    } else if (taken.size() >= 2 && taken[0] == '\0' && taken[1] != '\0') {
        encoding_ = encoding::utf16be;
    } else {
        encoding_ = encoding::utf8;
    }
    for (size_t i = skip; i < taken.size(); i++)
        take_byte(static_cast<unsigned char>(taken[i]));
}

void titration_csv_reader::take_byte(unsigned char byte)
{
    if (encoding_ == encoding::utf8) {
        take_char(byte);
        return;
    }
    // A negative value means that no half unit is waiting. The first byte of each pair is stored,
    // and the second completes it: 70 00 in little-endian is 0x0070, 'p'.
    if (pending_byte_ < 0) {
        pending_byte_ = byte;
        return;
    }
    unsigned long unit = encoding_ == encoding::utf16le ? (static_cast<unsigned long>(byte) << 8) | pending_byte_
                                                        : (static_cast<unsigned long>(pending_byte_) << 8) | byte;
    pending_byte_ = -1;
    // The first half of a surrogate pair waits for its partner. D83D and DE00 combine to 0x10000 +
    // 0xF400 + 0x200 = 0x1F600; a second half without a first becomes the replacement character
    // FFFD.
    if (unit >= 0xD800 && unit < 0xDC00) {
        high_surrogate_ = unit;
        return;
    }
    unsigned long code = unit;
    if (unit >= 0xDC00 && unit < 0xE000)
        code = high_surrogate_ != 0 ? 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
    high_surrogate_ = 0;
    std::string utf8;
    append_utf8(utf8, code);
    for (char c : utf8)
        take_char(static_cast<unsigned char>(c));
}

// Bytes of UTF-8 into lines; CR, LF and CR LF end a line.
void titration_csv_reader::take_char(unsigned long c)
{
    // The CR has already ended this line. Counting the LF too would add an empty line and put the
    // row numbers in the warnings out.
    if (c == '\n' && last_cr_) {
        last_cr_ = false;
        return;
    }
    last_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
        end_line();
        return;
    }
    // Bytes past the limit are dropped so that the buffer stays bounded, and the flag makes
    // end_line leave out the whole line, not just its tail.
    if (current_.size() >= MAX_CSV_LINE)
        overlong_ = true;
    else
        current_ += static_cast<char>(c);
}

void titration_csv_reader::end_line()
{
    // Counts blank, comment and overlong lines too, so that "row 12" in a message is the twelfth
    // line of the file.
    line_number_++;
    if (overlong_)
        warn("row " + std::to_string(line_number_) + ": longer than " + std::to_string(MAX_CSV_LINE) +
             " characters, left out");
    else
        line(current_);
    current_.clear();
    overlong_ = false;
}

void titration_csv_reader::warn(const std::string &text)
{
    // Beyond the limit, warnings are only counted, so a file with thousands of bad rows does not
    // fill the list.
    if (result_.warnings.size() < MAX_CSV_WARNINGS)
        result_.warnings.push_back(text);
    else
        result_.warnings_unnamed++;
}

void titration_csv_reader::line(const std::string &text)
{
    std::string t = trimmed(text);
    if (t.empty() || t[0] == '#')
        return;
    if (have_columns_) {
        // Splits the untrimmed text, because a leading tab is a blank first field that trimming
        // would lose.
        split_line s = split(text, separator_);
        data_row(s.fields, s.quoted_comma);
        return;
    }
    split_line s = split(text, separator_of(text));
    size_t filled;
    bool some_number = count_numbers(s.fields, &filled) > 0;
    // Set before choose_header runs, since that compares each candidate's separator with it.
    separator_ = separator_of(text);
    // The first row of numbers (or of a number under a header that names
    // as many columns): the columns are named by the nearest line before
    // it that names them, or, with none, two columns are volume and pH.
    bool header = some_number && choose_header();
    // A line with too few numbers to pass on its own is still data if a header was found with as
    // many fields: a time, a blank volume and a pH under three names, for instance.
    if (!is_mostly_data(s.fields) && !(header && field_count_ == s.fields.size())) {
        // choose_header may have filled the columns for a line that proves to be no data; they are
        // dropped, and the line itself becomes a candidate header.
        columns_.clear();
        before_header_.push_back(text);
        if (before_header_.size() > LINES_BEFORE_HEADER)
            before_header_.erase(before_header_.begin());
        return;
    }
    if (!header) {
        if (!result_.error.empty())
            return;
        if (s.fields.size() != 2) {
            result_.error = before_header_.empty()
                                ? "no header, and more than two columns: which are volume and pH?"
                                : "no volume and pH columns in the header (names such as \"ml\" or \"volume\", "
                                  "and \"ph\")";
            return;
        }
        field_count_ = 2;
        // An unnamed run with volume in field 0, pH in field 1 and no temperature.
        columns_.push_back({"", 0, 1, -1});
    }
    have_columns_ = true;
    // The line that settled the columns is itself the first row of readings.
    data_row(s.fields, s.quoted_comma);
}

bool titration_csv_reader::choose_header()
{
    // Goes from the latest line to the earliest; testing before decrementing keeps the unsigned
    // index from wrapping below zero.
    for (size_t back = before_header_.size(); back-- > 0;) {
        const std::string &candidate = before_header_[back];
        char separator = separator_of(candidate);
        if (separator != separator_)
            continue;
        std::vector<std::string> names = split(candidate, separator).fields;
        // One entry per prefix: "Run 1: Volume (mL);Run 1: pH;Run 2: Volume (mL);Run 2: pH" gives
        // two runs, each with its own pair of columns.
        std::vector<run_columns> runs;
        for (size_t i = 0; i < names.size(); i++) {
            std::string rest;
            std::string prefix = run_prefix(names[i], &rest);
            std::vector<std::string> w = words_of(rest);
            auto run = std::find_if(runs.begin(), runs.end(), [&](const run_columns &r) { return r.name == prefix; });
            if (run == runs.end()) {
                // SIZE_MAX and -1 mark columns not found yet. Adding may move the vector's
                // elements, so the iterator is taken anew afterwards.
                runs.push_back({prefix, SIZE_MAX, SIZE_MAX, -1});
                run = runs.end() - 1;
            }
            // A volume column before a burette's reading, whichever comes
            // first; the reading where there is no volume.
            bool reading = names_burette_reading(w);
            if (names_volume(w) && (run->ml == SIZE_MAX || (run->from_reading && !reading))) {
                run->ml = i;
                run->from_reading = reading;
            } else if (run->ph == SIZE_MAX && names_ph(w))
                run->ph = i;
            else if (run->celsius < 0 && names_temperature(w))
                run->celsius = static_cast<long>(i);
        }
        // A run needs both a volume and a pH column. If none has both, the search goes on to the
        // line before.
        runs.erase(std::remove_if(runs.begin(), runs.end(),
                                  [](const run_columns &r) { return r.ml == SIZE_MAX || r.ph == SIZE_MAX; }),
                   runs.end());
        if (runs.empty())
            continue;
        field_count_ = names.size();
        columns_ = runs;
        return true;
    }
    return false;
}

void titration_csv_reader::data_row(const std::vector<std::string> &fields, bool quoted_comma)
{
    std::string row = "row " + std::to_string(line_number_);
    if (fields.size() != field_count_) {
        bool numbers = is_data(fields);
        // "1,5,7,02" under two columns gives four numbers that could be paired in several ways, so
        // the whole file is refused instead of one row. Once a quoted comma shows how the row
        // writes its decimals, the surplus is only a warning.
        if (separator_ == ',' && numbers && fields.size() > field_count_ && !quoted_comma) {
            result_.ambiguous = true;
            result_.error = row + ": " + std::to_string(fields.size()) + " numbers under " +
                            std::to_string(field_count_) +
                            " columns: decimal commas in a comma-separated file cannot be told from the "
                            "separators; quote the numbers, or separate them with semicolons";
            return;
        }
        warn(row + ": " + std::to_string(fields.size()) + " fields where the header has " +
             std::to_string(field_count_) + ", left out");
        return;
    }
    // The runs share the row but are judged one by one: a bad value skips its own run and leaves
    // the others their readings.
    for (run_columns &run : columns_) {
        double ml = NAN, ph = NAN;
        bool blank_ml = is_blank(fields[run.ml]);
        bool have_ml = !blank_ml && parse_number(fields[run.ml], &ml);
        // The driver's "no value" counts as a missing pH here, before the range check could warn
        // about it.
        bool have_ph = !is_blank(fields[run.ph]) && parse_number(fields[run.ph], &ph) && ph != NO_VALUE;
        if (!blank_ml && !have_ml) {
            warn(row + ": the volume \"" + trimmed(fields[run.ml]).substr(0, 40) + "\" is not a number, left out");
            continue;
        }
        if (have_ml && !(ml >= 0.0 && ml <= LARGEST_CSV_ML)) {
            warn(row + ": a volume of " + trimmed(fields[run.ml]).substr(0, 40) + " mL lies outside 0..." +
                 std::to_string(static_cast<int>(LARGEST_CSV_ML)) + " mL, left out");
            continue;
        }
        if (have_ph && !(ph >= LOWEST_CSV_PH && ph <= HIGHEST_CSV_PH)) {
            // The limits are written out in this text, so it has to change along with
            // LOWEST_CSV_PH and HIGHEST_CSV_PH.
            warn(row + ": pH " + trimmed(fields[run.ph]).substr(0, 40) + " lies outside -2...16, left out");
            continue;
        }
        double celsius;
        if (run.celsius >= 0 && parse_number(fields[run.celsius], &celsius)) {
            run.celsius_sum += celsius;
            run.celsius_count++;
        }
        if (have_ml) {
            flush(run);  // a new addition: the last one's settled pH is final
            // The pH may still be missing; NaN holds its place until a later row supplies it.
            run.pending = {ml, have_ph ? ph : NAN};
            run.have_pending = true;
        } else if (have_ph && run.have_pending) {
            // Each later pH replaces the one before: 1.0 mL at 4.10, then rows with only 4.15 and
            // 4.18, end as one reading of 1.0 mL at 4.18. A pH before the first volume has nothing
            // to belong to and is ignored.
            run.pending.ph = ph;  // read on the clock between additions
        }
    }
}

// The run's last addition with its settled pH, into the run's readings.
void titration_csv_reader::flush(run_columns &run)
{
    if (!run.have_pending)
        return;
    // Cleared before the checks below, so a second flush cannot store or count the same addition
    // again.
    run.have_pending = false;
    if (std::isnan(run.pending.ph)) {
        result_.rows_skipped++;
        return;
    }
    // The limit covers all runs together, not each one.
    if (kept_ >= MAX_CSV_READINGS) {
        result_.error = "more than " + std::to_string(MAX_CSV_READINGS) + " readings: not a titration";
        return;
    }
    kept_++;
    auto out = std::find_if(result_.runs.begin(), result_.runs.end(),
                            [&](const csv_run &r) { return r.name == run.name; });
    // A run enters the result with its first complete reading, so one that never had any does not
    // appear.
    if (out == result_.runs.end()) {
        result_.runs.push_back({run.name, {}, NAN, run.from_reading});
        out = result_.runs.end() - 1;
    }
    out->points.push_back(run.pending);
}

csv_titration titration_csv_reader::finish()
{
    // An input too short to settle its encoding is still held in start_ and has to be decoded now.
    if (encoding_ == encoding::unknown && !start_.empty())
        decide_encoding();
    // The last line may have no line end.
    if (!current_.empty() || overlong_)
        end_line();
    for (run_columns &run : columns_) {
        // Comes before the lookup, since this flush may be what first creates the run that the
        // mean temperature is stored in.
        flush(run);
        auto out = std::find_if(result_.runs.begin(), result_.runs.end(),
                                [&](const csv_run &r) { return r.name == run.name; });
        if (out != result_.runs.end() && run.celsius_count > 0)
            out->celsius = run.celsius_sum / static_cast<double>(run.celsius_count);
    }
    // Waits until every reading is flushed, because the scale's direction depends on the last one.
    for (csv_run &run : result_.runs)
        if (run.from_burette_reading)
            to_volume_added(run.points);
    // An earlier error is kept, as it tells more than the lack of columns that followed from it.
    if (!have_columns_ && result_.error.empty())
        result_.error = before_header_.empty() ? "no rows" : "no rows of numbers under a volume and a pH column";
    // Readings gathered before an error are dropped, so a caller never gets part of a file as if
    // it were the whole.
    if (!result_.error.empty())
        result_.runs.clear();
    return result_;
}

csv_titration parse_titration_csv(const std::string &text)
{
    titration_csv_reader reader;
    reader.feed(text.data(), text.size());
    return reader.finish();
}
