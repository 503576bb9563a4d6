// The report page: escaping, the curves' geometry and marks, and the
// analysis read back from the JSON the chemistry library writes.
#include "report/report_page.h"

#include "chemistry/chemistry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Counts matches that do not overlap, since the search goes on after the whole match: "aa" occurs
// once in "aaa". The part must not be empty, or the search would stay at one place and the loop
// would not end.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

TEST(report_page, escapes_every_text)
{
    // Newline and tab stay, while the carriage return, NUL and bell are dropped. Each byte that is
    // not part of valid UTF-8 becomes its own U+FFFD (EF BF BD), so C0 AF gives two of them and
    // the three surrogate bytes give three. The NUL case passes its length, 9, because a plain
    // literal would end at the NUL.
    const struct {
        std::string in, out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"'); DROP TABLE sessions; --", "&#39;); DROP TABLE sessions; --"},
        {"two\nlines\ttab\r", "two\nlines\ttab"},
        {std::string("nul\0bell\x07", 9), "nulbell"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\xff" "a\xc0\xaf" "b", "\xef\xbf\xbd" "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},   // a surrogate is not UTF-8
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(html_text(c.in), c.out) << c.in;
}

// Builds one complete titration that the tests then alter. The group holds markup on purpose, so a
// page that shows it unescaped is caught.
report_titration titration(int64_t session, const std::string &sample)
{
    report_titration t;
    t.session = session;
    t.started = "2026-03-02T08:15:00.000Z";
    t.sample = sample;
    t.group = "9<b>";
    // 21 points from 0 to 10 mL in steps of 0.5 mL, with the jump at i = 10: pH 3.9 at 4.5 mL, 7.0
    // at 5.0 mL and 11.1 at 5.5 mL. This agrees with the equivalence point set below.
    for (int i = 0; i <= 20; i++)
        t.curve.push_back({i * 0.5, i < 10 ? 3.0 + 0.1 * i : (i == 10 ? 7.0 : 11.0 + 0.1 * (i - 10))});
    t.equivalence_ml = {5.0};
    t.equivalence_ph = {7.0};
    t.half_equivalence_ph = {4.76};
    t.analyte_molar = 0.1;
    return t;
}

TEST(report_page, one_curve_and_one_row_per_titration_with_its_marks)
{
    report_titration two_points = titration(7, "phosphoric");
    // The three lists run in parallel, one index per equivalence point, with NaN where there is no
    // value. One mark from the first titration and two from this one make the three circles
    // expected below.
    two_points.equivalence_ml = {5.0, 8.0, NAN};
    two_points.equivalence_ph = {7.0, 9.5, NAN};
    two_points.half_equivalence_ph = {2.1, NAN, NAN};
    std::string page = report_page("Class 9b", {titration(3, "<i>vinegar</i>"), two_points});
    // Searching backwards from position 0 can match only at the start, so this checks what the
    // page begins with.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(count(page, "<svg class=\"curve\""), 2u);
    EXPECT_EQ(count(page, "<polyline class=\"titration\""), 2u);
    EXPECT_EQ(count(page, "<circle class=\"equivalence\""), 3u);  // NaN makes no mark
    EXPECT_EQ(count(page, "<tr><td>"), 2u);
    EXPECT_NE(page.find("&lt;i&gt;vinegar&lt;/i&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("9<b>"), std::string::npos);
    EXPECT_NE(page.find("pKa 4.76"), std::string::npos);
    EXPECT_NE(page.find("Concentration of the analyte: 0.1 mol/L"), std::string::npos);
    // Points are numbered from 1. The list item closes right after the pH, because this point's
    // half-equivalence value is NaN and so no pKa follows.
    EXPECT_NE(page.find("Equivalence point 2: 8.00 mL at pH 9.50</li>"), std::string::npos);
}

// The curve's ends land on the plot's corners: 0 mL at the left edge,
// the last volume (a round tick) at the right, pH 14 at the top, 0 at the
// bottom.
TEST(report_page, curve_spans_the_plot)
{
    report_titration t = titration(1, "");
    t.curve = {{0.0, 14.0}, {5.0, 7.0}, {10.0, 0.0}};
    t.equivalence_ml.clear();
    t.equivalence_ph.clear();
    std::string page = report_page("", {t});
    // The plot is 576 wide and 304 high from (48, 16). The middle point, 5 of 10 mL at pH 7 of 14,
    // lands at 48 + 288 = 336 and 16 + 152 = 168.
    EXPECT_NE(page.find("points=\"48.0,16.0 336.0,168.0 624.0,320.0 \""), std::string::npos) << page;
    EXPECT_NE(page.find("No equivalence point found."), std::string::npos);
    EXPECT_NE(page.find("<h2>Session 1</h2>"), std::string::npos);
}

// The class's spread: a result apart by Grubbs' test is found by its index
// among the values given (a missing result skipped) and kept in the mean.
TEST(report_page, class_spread_flags_the_result_apart)
{
    // The deviation divides by n - 1: in the first row the squares sum to 0.128, and the root of
    // 0.128 / 4 is 0.178885. In the second row the leading NaN is left out of the mean but still
    // counts in the index, so the result apart moves from 4 to 5.
    const struct {
        std::vector<double> values;
        double mean, deviation;
        long apart;
        bool tested;
    } cases[] = {
        {{0.1, 0.1, 0.1, 0.1, 0.5}, 0.18, 0.178885, 4, true},
        {{NAN, 0.1, 0.1, 0.1, 0.1, 0.5}, 0.18, 0.178885, 5, true},
        {{0.1004, 0.1001, 0.0998, 0.1003, 0.1100}, 0.10212, 0.0044109, 4, true},
        {{0.100, 0.101, 0.102, 0.103, 0.104}, 0.102, 0.0015811, -1, true},
        {{0.1, 0.1, 0.1}, 0.1, 0.0, -1, true},
        {{0.1, 0.3}, 0.2, 0.141421, -1, false},
        {{0.1}, 0.1, NAN, -1, false},
    };
    for (const auto &c : cases) {
        class_spread s = spread_of(c.values);
        EXPECT_NEAR(s.mean, c.mean, 1e-9) << c.values.size();
        // NaN is not near anything, itself included, so a single result's missing deviation needs
        // its own check.
        if (std::isnan(c.deviation))
            EXPECT_TRUE(std::isnan(s.deviation));
        else
            EXPECT_NEAR(s.deviation, c.deviation, 1e-6) << c.mean;
        EXPECT_EQ(s.apart, c.apart) << c.mean;
        // A NaN critical value tells that there were too few results for the test; three are
        // enough, two are not.
        EXPECT_EQ(!std::isnan(s.critical), c.tested) << c.mean;
    }
    std::vector<report_titration> room;
    for (int i = 1; i <= 5; i++) {
        room.push_back(titration(i, "vinegar"));
        room.back().bench = "bench-" + std::to_string(i);
    }
    // Index 3 is session 4. The class now holds 0.1 four times and 0.5 once, so the mean is 0.18
    // as in the first row above.
    room[3].analyte_molar = 0.5;
    std::string page = report_page("Class 9b", room);
    EXPECT_EQ(count(page, "<td class=\"apart\">0.5 (apart)</td>"), 1u);
    EXPECT_NE(page.find(">Mean of 5 results</th><th>0.18</th>"), std::string::npos) << page;
    EXPECT_NE(page.find("session 4, bench bench-4. It is kept in the mean."), std::string::npos);
}

// What titrate stores as its analysis is read back to the same numbers.
TEST(report_page, reads_back_the_analysis_json)
{
    std::vector<titration_point> points;
    for (int i = 0; i <= 200; i++) {
        double ml = i * 0.1;
        // The 1e-9 keeps the logarithm finite at 0 mL, where the ratio is zero.
        points.push_back({ml, ml < 10.0 ? 4.76 + std::log10(ml / (10.0 - ml) + 1e-9) : 12.0 - 1.0 / (ml - 9.95)});
    }
    analysis_request request;
    request.sample_ml = 10.0;
    request.titrant_molar = 0.1;
    titration_report r = analyse_report(points, request);
    ASSERT_FALSE(r.equivalence_ml.empty());
    std::string json = report_json(r, request);
    std::vector<double> ml = json_number_list(json, "equivalence_ml");
    std::vector<double> ph = json_number_list(json, "equivalence_ph");
    std::vector<double> half = json_number_list(json, "half_equivalence_ph");
    // The sizes must agree before the loop indexes the lists together. A missing half-equivalence
    // value therefore has to keep its place in the JSON.
    ASSERT_EQ(ml.size(), r.equivalence_ml.size()) << json;
    ASSERT_EQ(ph.size(), r.equivalence_ml.size()) << json;
    ASSERT_EQ(half.size(), r.equivalence_ml.size()) << json;
    for (size_t i = 0; i < ml.size(); i++) {
        // The volume's tolerance is relative, about 0.01 mL at 10 mL, while the pH values get a
        // fixed 0.001.
        EXPECT_NEAR(ml[i], r.equivalence_ml[i], 1e-3 * r.equivalence_ml[i]);
        EXPECT_NEAR(ph[i], r.equivalence_ph[i], 0.001);
        if (std::isnan(r.half_equivalence_ph[i]))
            EXPECT_TRUE(std::isnan(half[i]));
        else
            EXPECT_NEAR(half[i], r.half_equivalence_ph[i], 0.001);
    }
    EXPECT_NEAR(json_number(json, "analyte_molar"), r.analyte_molar, 1e-4);

    // A null inside a list becomes NaN and keeps its index. A missing key and a value that is not
    // a list both give an empty list.
    const struct {
        const char *json, *key;
        std::vector<double> list;
    } lists[] = {
        {"{\"a\": [1.5, null, -2e-3]}", "a", {1.5, NAN, -0.002}},
        {"{\"a\":[]}", "a", {}},
        {"{\"b\": [1]}", "a", {}},
        {"{\"a\": 3}", "a", {}},
    };
    for (const auto &c : lists) {
        std::vector<double> got = json_number_list(c.json, c.key);
        ASSERT_EQ(got.size(), c.list.size()) << c.json;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(got[i] == c.list[i] || (std::isnan(got[i]) && std::isnan(c.list[i]))) << c.json;
    }
    EXPECT_TRUE(std::isnan(json_number("{\"analyte_molar\": null}", "analyte_molar")));
    EXPECT_TRUE(std::isnan(json_number("{}", "analyte_molar")));
}

}  // namespace
