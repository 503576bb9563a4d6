// Reading titrations back from CSV: vantrel's own files and those of other
// instruments and loggers, each layout read to the same answer.
#include "meter_readings.h"

#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Gives CSV text to the parser whole, or byte by byte to its streaming reader, and checks the
// runs, points, skipped count, warnings and error that come back. Short literal files in tables
// pin down single rules of column choice, number format and refusal. Longer files are written out
// from simulated readings, parsed again and analysed, so that a layout is judged by the chemistry
// it leads to as well as by its numbers. The tests share only constant tables and small text
// helpers, so they can run in any order.
struct csv_case {
    const char *name;
    const char *text;
    // Expected points of the first run, in file order. Left empty where an error is expected,
    // since the test puts an empty list in place of a missing run.
    std::vector<titration_point> points;
    // Rows dropped for want of a value: a blank pH, as at 0.3600 mL in the first case, or the
    // driver's -777.
    size_t skipped;
    // Only whether an error is set; its wording is not compared here.
    bool error;
};

// A burette reading standing alone becomes the distance from the first reading, whichever way the
// scale runs: 1.25 and 3.25 give 0 and 2 mL, 50.0 and 48.5 give 0 and 1.5 mL. Where a column of
// added volume stands beside it, that column is used as it is, on either side of the burette's.
const csv_case CSV_CASES[] = {
    {"vantrel's own, a failed reading left out",
     "time,seconds,ml,ph,millivolts,celsius,dph_dml,d2ph_dml2\n"
     "2026-01-01T10:00:00.000Z,0.000,0.0000,2.885,209,22,,\n"
     "2026-01-01T10:00:00.900Z,0.900,0.3600,,,22,,\n"
     "2026-01-01T10:00:01.800Z,1.800,0.7200,4.265,155,22,1.9,\n",
     {{0.0, 2.885}, {0.72, 4.265}}, 1, false},
    {"vantrel's own, before the derivative columns", "time,seconds,ml,ph,millivolts,celsius\nT,0,0.5,3.0,200,22\n",
     {{0.5, 3.0}}, 0, false},
    {"just two columns, no header", "0,3.1\n0.5,3.6\r\n1,4.0\n", {{0.0, 3.1}, {0.5, 3.6}, {1.0, 4.0}}, 0, false},
    {"two columns under other names, semicolons", "Volume;pH-Wert\n0,0;3,10\n0,5;3,62\n", {{0.0, 3.1}, {0.5, 3.62}}, 0,
     false},
    {"semicolons and decimal commas, units in the names", "Volume (mL);Temperature;pH\n1,5;21,0;4,25\n",
     {{1.5, 4.25}}, 0, false},
    {"tabs, quoted names, comments and blank lines",
     "# exported by a logger\n\"pH\"\t\"V/mL\"\n\n7,0\t10\n# pause\n7,5\t10,5\n", {{10.0, 7.0}, {10.5, 7.5}}, 0, false},
    {"the driver's no value", "ml,ph\n0,3.0\n1,-777\n2,5.0\n", {{0.0, 3.0}, {2.0, 5.0}}, 1, false},
    {"a voltage column is no volume", "Voltage (mV),pH,NaOH added (mL)\n120,3.0,0\n100,3.5,1\n",
     {{0.0, 3.0}, {1.0, 3.5}}, 0, false},
    {"a burette's reading beside the volume added: the volume",
     "Burette reading (mL),Volume added (mL),pH\n50.0,0,2.9\n48.0,2,4.2\n46.0,4,4.6\n",
     {{0.0, 2.9}, {2.0, 4.2}, {4.0, 4.6}}, 0, false},
    {"the volume before a burette's reading", "ml;Buret;pH\n0;25;3,0\n1;24;3,5\n", {{0.0, 3.0}, {1.0, 3.5}}, 0,
     false},
    {"a burette's reading alone, its scale rising", "Burette reading (mL);pH\n1,25;2,9\n3,25;4,2\n",
     {{0.0, 2.9}, {2.0, 4.2}}, 0, false},
    {"a burette's reading alone, falling as the titrant runs out", "Buret reading,pH\n50.0,2.9\n48.5,4.2\n",
     {{0.0, 2.9}, {1.5, 4.2}}, 0, false},
    {"no volume column", "time,ph,celsius\n1,2,3\n", {}, 0, true},
    {"three unnamed columns", "0,3.0,22\n1,3.5,22\n", {}, 0, true},
    {"nothing", "\n# only a comment\n", {}, 0, true},
    {"a title, no rows", "Titration of vinegar\n", {}, 0, true},
};

TEST(titration_csv, reads_volume_and_ph)
{
    for (const csv_case &c : CSV_CASES) {
        csv_titration read = parse_titration_csv(c.text);
        EXPECT_EQ(!read.error.empty(), c.error) << c.name << ": " << read.error;
        EXPECT_EQ(read.rows_skipped, c.skipped) << c.name;
        std::vector<titration_point> points = read.runs.empty() ? std::vector<titration_point>() : read.runs[0].points;
        // Stops the test before the loop can index past a list that came out too short; the cases
        // after a failing one are then not run.
        ASSERT_EQ(points.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < c.points.size(); i++) {
            EXPECT_DOUBLE_EQ(points[i].ml, c.points[i].ml) << c.name << ", row " << i;
            EXPECT_DOUBLE_EQ(points[i].ph, c.points[i].ph) << c.name << ", row " << i;
        }
    }
}

// Rows the reader refuses: each warning names its row.
// Vinegar titrated with sodium hydroxide, read off a burette whose scale
// shows what is left: the acid's rising curve and its point, as from the
// volume added.
TEST(titration_csv, a_burette_reading_is_the_volume_added)
{
    titration_setup vinegar;
    vinegar.acid_pka = {4.76};
    vinegar.acid_ml = 25.0;
    vinegar.noise_ph = 0.01;
    std::string text = "Burette reading (mL),pH\n";
    // The curve must start at 0 mL, because the first burette reading becomes the zero of the
    // volume: a first point at 2 mL would shift the equivalence point from 25 to 23. Ending at 35
    // mL takes the curve well past the jump and leaves the scale at 15.00, still above zero.
    for (const titration_point &p : titration_readings(vinegar, 0.0, 0.5, 35.0, 2)) {
        char row[64];
        snprintf(row, sizeof row, "%.2f,%.3f\n", 50.0 - p.ml, p.ph);
        text += row;
    }
    csv_titration read = parse_titration_csv(text);
    ASSERT_EQ(read.runs.size(), 1u) << read.error;
    EXPECT_TRUE(read.runs[0].from_burette_reading);
    titration_report r = analyse_report(read.runs[0].points, analysis_request());
    // Taken as a volume, the scale would run the curve backwards, from high pH at 15 mL to low pH
    // at 50 mL, and the acid would look like a base.
    EXPECT_EQ(r.derivative.direction, titration_direction::rising);
    ASSERT_EQ(r.equivalence_ml.size(), 1u);
    EXPECT_NEAR(r.equivalence_ml[0], 25.0, 0.1);
    EXPECT_FALSE(std::isnan(r.pka[0]));
}

// A file with one bad row among good ones. The good rows must survive, and the first warning must
// contain the given fragment, so the fragment can stop before wording that may change.
struct refused_case {
    const char *name;
    const char *text;
    size_t points;
    const char *warning;
};

// Rows are counted from 1 with the header included, so the first reading is row 2. The texts 0x10
// and inf are here because the C library's strtod accepts both as numbers, while a volume must be
// plain decimal.
const refused_case REFUSED_CASES[] = {
    {"a row with a field too many", "ml;ph\n0;3,0\n1;3,5;7\n2;4,0\n", 2, "row 3: 3 fields where the header has 2"},
    {"a row with a field too few", "ml\tph\n0\t3.0\n1\n", 1, "row 3: 1 fields"},
    {"a pH beyond 16", "ml,ph\n0,3.0\n1,17.5\n2,4.0\n", 2, "row 3: pH 17.5 lies outside -2...16"},
    {"a pH below -2", "ml,ph\n0,-2.5\n1,3.0\n", 1, "row 2: pH -2.5 lies outside"},
    {"a hexadecimal volume", "ml,ph\n0x10,3.0\n1,3.0\n", 1, "row 2: the volume \"0x10\" is not a number"},
    {"an infinite volume", "ml,ph\ninf,3.0\n1,3.0\n", 1, "row 2: the volume \"inf\" is not a number"},
    {"a negative volume", "ml,ph\n-1,3.0\n1,3.0\n", 1, "row 2: a volume of -1 mL lies outside 0...10000 mL"},
    {"an absurd volume", "ml,ph\n0,3.0\n1e300,3.0\n", 1, "row 3: a volume of 1e300 mL lies outside"},
};

TEST(titration_csv, refused_rows_are_named)
{
    for (const refused_case &c : REFUSED_CASES) {
        csv_titration read = parse_titration_csv(c.text);
        // A refused row is a warning, not an error: the file as a whole still reads.
        ASSERT_TRUE(read.error.empty()) << c.name << ": " << read.error;
        ASSERT_EQ(read.runs.size(), 1u) << c.name;
        EXPECT_EQ(read.runs[0].points.size(), c.points) << c.name;
        ASSERT_FALSE(read.warnings.empty()) << c.name;
        EXPECT_NE(read.warnings[0].find(c.warning), std::string::npos) << c.name << ": " << read.warnings[0];
    }
}

// Decimal commas in a comma-separated file: right where quoted, refused
// where they cannot be told from the separators; never read as more columns.
TEST(titration_csv, decimal_commas_with_comma_separators_right_or_refused)
{
    csv_titration quoted = parse_titration_csv("\"ml\",\"ph\"\n\"0,5\",\"3,25\"\n\"1,0\",\"3,50\"\n");
    ASSERT_TRUE(quoted.error.empty()) << quoted.error;
    ASSERT_EQ(quoted.runs[0].points.size(), 2u);
    EXPECT_DOUBLE_EQ(quoted.runs[0].points[0].ml, 0.5);
    EXPECT_DOUBLE_EQ(quoted.runs[0].points[0].ph, 3.25);
    // Split at each comma, the row 0,5,3,25 has four fields under two names, and taking the first
    // two would give pH 5 at 0 mL in place of pH 3.25 at 0.5 mL. The row 0,3,25 could be 0 and
    // 3.25 or 0.3 and 25, so nothing in it settles the reading.
    const char *unquoted[] = {
        "ml,ph\n0,5,3,25\n1,0,3,50\n",
        "ml,ph\n0,3,25\n1,3,50\n",  // whole volumes: three fields a row
        "Volume (mL),pH,Temperature (C)\n0,5,3,25,21,5\n",
    };
    for (const char *text : unquoted) {
        csv_titration read = parse_titration_csv(text);
        // The whole file is refused with an error that names the cause, not row by row with
        // warnings, and no run is handed back that might hold wrongly split numbers.
        EXPECT_NE(read.error.find("decimal commas"), std::string::npos) << text << ": " << read.error;
        EXPECT_TRUE(read.runs.empty()) << text;
    }
}

TEST(titration_csv, rows_written_read_back)
{
    std::string text = TITRATION_CSV_HEADER;
    text += titration_csv_row({"2026-01-01T10:00:00.000Z", 0.0, 0.0, 2.885, 209.0, 22.0});
    text += titration_csv_row({"2026-01-01T10:00:01.000Z", 1.0, 0.1, -777.0, -777.0, 22.0});
    text += titration_csv_row({"2026-01-01T10:00:02.000Z", 2.0, 0.2, 12.35, -320.0, NAN, 47.3, -12.5});
    // The -777 of a failed reading is written as an empty field for both pH and millivolts, and
    // derivatives not given are empty too, so the row keeps its eight columns.
    EXPECT_NE(text.find("0.1000,,,22,,\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",47.3,-12.5\n"), std::string::npos) << text;
    csv_titration read = parse_titration_csv(text);
    EXPECT_TRUE(read.error.empty());
    EXPECT_EQ(read.rows_skipped, 1u);
    ASSERT_EQ(read.runs[0].points.size(), 2u);
    // Index 1 is the third row written, as the failed reading between them is counted as skipped
    // and gives no point.
    EXPECT_DOUBLE_EQ(read.runs[0].points[1].ml, 0.2);
    EXPECT_DOUBLE_EQ(read.runs[0].points[1].ph, 12.35);
}

// One titration (acetic acid, 0.5 mL steps) written in each layout: every
// layout read to the same readings, and so to the same answer.
std::string number(double value, int decimals, bool comma)
{
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // With no decimals asked for, the text has no point to replace, and find would give npos,
    // which must not be used as an index.
    if (comma && s.find('.') != std::string::npos)
        s[s.find('.')] = ',';
    return s;
}

using row_writer = std::function<std::string(double ml, double ph, size_t i)>;

struct layout_case {
    const char *name;
    const char *before;  // title, metadata and header
    // Gives the full text for one reading, line ends included, and may write several lines for it.
    // The index i serves the layouts that have a time column.
    row_writer row;
};

// Puts a zero byte after each character, low byte first, behind the FF FE mark. This is right for
// ASCII only: the degree sign in one of the layouts takes more than one byte in UTF-8 and would
// come out as separate wrong characters.
std::string utf16le(const std::string &ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each layout must write enough digits for the reading to come back unchanged, or the reports will
// differ. The first entry must stay pure ASCII, since it is also the one turned into UTF-16.
const layout_case LAYOUTS[] = {
    {"vantrel's own", "time,seconds,ml,ph,millivolts,celsius,dph_dml,d2ph_dml2\n",
     [](double ml, double ph, size_t i) {
         return "2026-01-01T10:00:00.000Z," + std::to_string(i) + "," + number(ml, 4, false) + "," +
                number(ph, 3, false) + ",100,22,,\n";
     }},
    {"semicolons, decimal commas, a title and metadata",
     "Titration of vinegar\nSample: 25 mL; Titrant: NaOH 0,1 M\n\nV(NaOH) / mL;Temperatur (°C);pH-Wert\n",
     [](double ml, double ph, size_t) { return number(ml, 2, true) + ";21,5;" + number(ph, 3, true) + "\n"; }},
    {"pH first, tabs", "pH\tVolume (mL)\n",
     [](double ml, double ph, size_t) { return number(ph, 3, false) + "\t" + number(ml, 2, false) + "\n"; }},
    {"space separated, units in brackets", "Volume (mL)   pH\n",
     [](double ml, double ph, size_t) { return "  " + number(ml, 2, false) + "    " + number(ph, 3, false) + "\n"; }},
    {"quoted decimal commas, comma separated", "\"Run 1: NaOH added (mL)\",\"Run 1: pH\"\n",
     [](double ml, double ph, size_t) {
         return "\"" + number(ml, 2, true) + "\",\"" + number(ph, 3, true) + "\"\n";
     }},
    {"many columns, a voltage among them", "Time (s),Voltage (mV),Volume (mL),Temperature (C),pH,Conductivity\n",
     [](double ml, double ph, size_t i) {
         return std::to_string(i * 10) + ",-35," + number(ml, 2, false) + ",22.1," + number(ph, 3, false) + ",1200\n";
     }},
    {"a logger on a clock, the volume on the rows of additions", "Run 1: Time (s),Run 1: pH,Run 1: Volume (mL)\n",
     [](double ml, double ph, size_t i) {
         // The addition's row, an unsettled reading, then the settled one.
         std::string t = std::to_string(3 * i);
         // For the second reading, 0.5 mL at pH 3.000, this writes 2.700 at 3 s with the volume,
         // then 2.900 at 3.5 s and 3.000 at 3.9 s with the volume blank. A blank volume means the
         // last one still holds, and only the last pH at each volume may be kept, or there would
         // be three points per reading.
         return t + "," + number(ph - 0.3, 3, false) + "," + number(ml, 2, false) + "\n" + t + ".5," +
                number(ph - 0.1, 3, false) + ",\n" + t + ".9," + number(ph, 3, false) + ",\n";
     }},
};

std::vector<titration_point> acetic_readings()
{
    titration_setup s;
    s.acid_pka = {4.76};
    s.acid_ml = 25.0;
    return titration_readings(s, 0.0, 0.5, 35.0, 11);
}

TEST(titration_csv, every_layout_gives_the_same_answer)
{
    std::vector<titration_point> readings = acetic_readings();
    analysis_request request;
    request.sample_ml = 25.0;
    request.titrant_molar = 0.1;
    // Comparing the printed reports checks everything the JSON carries at once, with no list of
    // fields to keep up to date.
    std::string expected = report_json(analyse_report(readings, request), request);
    std::vector<std::pair<std::string, std::string>> files;
    for (const layout_case &layout : LAYOUTS) {
        std::string text = layout.before;
        for (size_t i = 0; i < readings.size(); i++)
            text += layout.row(readings[i].ml, readings[i].ph, i);
        files.push_back({layout.name, text});
    }
    // Must follow the loop, which fills files[0].
    files.push_back({"UTF-16 with its mark", utf16le(files[0].second)});
    for (const auto &file : files) {
        csv_titration read = parse_titration_csv(file.second);
        ASSERT_TRUE(read.error.empty()) << file.first << ": " << read.error;
        // The message after the check is evaluated only when the check fails, so warnings[0] is
        // not touched while the list is empty.
        EXPECT_TRUE(read.warnings.empty()) << file.first << ": " << read.warnings[0];
        ASSERT_EQ(read.runs.size(), 1u) << file.first;
        ASSERT_EQ(read.runs[0].points.size(), readings.size()) << file.first;
        EXPECT_EQ(report_json(analyse_report(read.runs[0].points, request), request), expected) << file.first;
    }
}

TEST(titration_csv, multi_run_exports_read_run_by_run)
{
    std::string text = "Run 1: Time (s),Run 1: pH,Run 1: Volume (mL),Run 2: Time (s),Run 2: pH,Run 2: Volume (mL)\n"
                       "0,3.00,0.0,0,4.00,0.0\n"
                       "1,3.05,,1,4.10,\n"
                       "2,3.50,1.0,2,4.50,2.0\n"
                       "3,3.60,,3,,\n"
                       "4,4.00,2.0,,,\n";
    csv_titration read = parse_titration_csv(text);
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.runs.size(), 2u);
    EXPECT_EQ(read.runs[0].name, "Run 1");
    EXPECT_EQ(read.runs[1].name, "Run 2");
    // The last pH before the next addition wins: 3.05 replaces 3.00 at 0.0 mL, and 3.60 replaces
    // 3.50 at 1.0 mL.
    const std::vector<titration_point> first = {{0.0, 3.05}, {1.0, 3.60}, {2.0, 4.00}};
    // The second run ends earlier than the first. Its blank pH after 4.50 neither replaces that
    // value nor adds a point.
    const std::vector<titration_point> second = {{0.0, 4.10}, {2.0, 4.50}};
    ASSERT_EQ(read.runs[0].points.size(), first.size());
    ASSERT_EQ(read.runs[1].points.size(), second.size());
    for (size_t i = 0; i < first.size(); i++) {
        EXPECT_DOUBLE_EQ(read.runs[0].points[i].ml, first[i].ml);
        EXPECT_DOUBLE_EQ(read.runs[0].points[i].ph, first[i].ph);
    }
    for (size_t i = 0; i < second.size(); i++)
        EXPECT_DOUBLE_EQ(read.runs[1].points[i].ph, second[i].ph);
}

// A line longer than the reader keeps is one refused row, and the
// readings after it are read; fed a byte at a time, the same.
TEST(titration_csv, long_lines_and_small_pieces)
{
    // Three times the limit, so that a reader which cut the line into pieces of the permitted
    // length would report several rows and put the later row numbers out.
    std::string text = "ml,ph\n0,3.0\n" + std::string(3 * MAX_CSV_LINE, '7') + "\n1,3.5\n";
    titration_csv_reader reader;
    // Single bytes make every line end and field boundary fall between two calls, so the reader
    // has to carry its state from one to the next.
    for (char c : text)
        reader.feed(&c, 1);
    csv_titration read = reader.finish();
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.runs[0].points.size(), 2u);
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find("row 3: longer than"), std::string::npos) << read.warnings[0];
}

}  // namespace
