// Reading titrations back from CSV: vantrel's own files and those of other
// instruments.
#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct csv_case {
    const char *name;
    const char *text;
    std::vector<titration_point> points;
    size_t skipped;
    bool error;
};

const csv_case CSV_CASES[] = {
    {"vantrel's own, a failed reading left out",
     "time,seconds,ml,ph,millivolts,celsius\n"
     "2026-01-01T10:00:00.000Z,0.000,0.0000,2.885,209,22\n"
     "2026-01-01T10:00:00.900Z,0.900,0.3600,,,22\n"
     "2026-01-01T10:00:01.800Z,1.800,0.7200,4.265,155,22\n",
     {{0.0, 2.885}, {0.72, 4.265}}, 1, false},
    {"just two columns, no header", "0,3.1\n0.5,3.6\r\n1,4.0\n", {{0.0, 3.1}, {0.5, 3.6}, {1.0, 4.0}}, 0, false},
    {"two columns under other names", "Burette;Reading\n0,0;3,10\n0,5;3,62\n", {{0.0, 3.1}, {0.5, 3.62}}, 0, false},
    {"semicolons and decimal commas, units in the names", "Volume (mL);Temperature;pH\n1,5;21,0;4,25\n",
     {{1.5, 4.25}}, 0, false},
    {"tabs, quoted names, comments and blank lines",
     "# exported by a logger\n\"pH\"\t\"V/mL\"\n\n7,0\t10\n# pause\n7,5\t10,5\n", {{10.0, 7.0}, {10.5, 7.5}}, 0, false},
    {"the driver's no value", "ml,ph\n0,3.0\n1,-777\n2,5.0\n", {{0.0, 3.0}, {2.0, 5.0}}, 1, false},
    {"rows of text among the numbers", "ml,ph\n0,3.0\n1,n/a\nx,4\n2,5.0\n", {{0.0, 3.0}, {2.0, 5.0}}, 2, false},
    {"no volume column", "time,ph,celsius\n1,2,3\n", {}, 0, true},
    {"three unnamed columns", "0,3.0,22\n1,3.5,22\n", {}, 0, true},
    {"nothing", "\n# only a comment\n", {}, 0, true},
};

TEST(titration_csv, reads_volume_and_ph)
{
    for (const csv_case &c : CSV_CASES) {
        csv_points read = parse_titration_csv(c.text);
        EXPECT_EQ(!read.error.empty(), c.error) << c.name << ": " << read.error;
        EXPECT_EQ(read.rows_skipped, c.skipped) << c.name;
        ASSERT_EQ(read.points.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < c.points.size(); i++) {
            EXPECT_DOUBLE_EQ(read.points[i].ml, c.points[i].ml) << c.name << ", row " << i;
            EXPECT_DOUBLE_EQ(read.points[i].ph, c.points[i].ph) << c.name << ", row " << i;
        }
    }
}

TEST(titration_csv, rows_written_read_back)
{
    std::string text = TITRATION_CSV_HEADER;
    text += titration_csv_row({"2026-01-01T10:00:00.000Z", 0.0, 0.0, 2.885, 209.0, 22.0});
    text += titration_csv_row({"2026-01-01T10:00:01.000Z", 1.0, 0.1, -777.0, -777.0, 22.0});
    text += titration_csv_row({"2026-01-01T10:00:02.000Z", 2.0, 0.2, 12.35, -320.0, NAN});
    EXPECT_NE(text.find("0.1000,,,22\n"), std::string::npos) << text;
    csv_points read = parse_titration_csv(text);
    EXPECT_TRUE(read.error.empty());
    EXPECT_EQ(read.rows_skipped, 1u);
    ASSERT_EQ(read.points.size(), 2u);
    EXPECT_DOUBLE_EQ(read.points[1].ml, 0.2);
    EXPECT_DOUBLE_EQ(read.points[1].ph, 12.35);
}

}  // namespace
