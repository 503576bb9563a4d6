// The reply-field conversion: its strict grammar, its fixed extended-precision
// steps at the limits of both ranges, and every short plain decimal against
// the C library's correctly rounded strtod.
#include "channels/channels.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct conversion {
    bool accepted;
    double value;
};

conversion convert(const std::string &text)
{
    conversion c{false, 0.0};
    c.accepted = channels::parse_decimal(reinterpret_cast<const unsigned char *>(text.data()),
                                         static_cast<int32_t>(text.size()), &c.value);
    return c;
}

uint64_t bits(double value)
{
    uint64_t b;
    memcpy(&b, &value, sizeof b);
    return b;
}

std::string shown(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}

// Texts with NUL bytes inside need their length said.
std::string with_nul(const char *before, const char *after)
{
    return std::string(before) + '\0' + after;
}

struct grammar_case {
    std::string text;
    bool accepted;
    double value;  // when accepted; compared bit for bit, so the sign of zero counts
};

const std::vector<grammar_case> GRAMMAR = {
    // Plain numbers, signs and leading spaces.
    {"7", true, 7.0},
    {"   7", true, 7.0},
    {"+7", true, 7.0},
    {"-7", true, -7.0},
    {"  -7.25", true, -7.25},
    {"007.50", true, 7.5},
    {"7.012", true, 7.012},
    {"12345678901234", true, 12345678901234.0},
    // The point may open or close the number, or stand alone.
    {"7.", true, 7.0},
    {".5", true, 0.5},
    {"-.5", true, -0.5},
    {".", true, 0.0},
    {"+.", true, 0.0},
    {"-.", true, -0.0},
    {"  -.", true, -0.0},
    {"-0.00", true, -0.0},
    {"-0", true, -0.0},
    // Exponents, and a text that is nothing but an exponent part.
    {"7.E2", true, 700.0},
    {".5e1", true, 5.0},
    {"1e+2", true, 100.0},
    {"1E-2", true, 0.01},
    {"25E-1", true, 2.5},
    {"E12", true, 0.0},
    {"e3", true, 0.0},
    {"E+3", true, 0.0},
    {"-E5", true, -0.0},
    {".E1", true, 0.0},
    // A NUL byte ends the text; nothing after it is looked at.
    {with_nul("7.012", "xyz"), true, 7.012},
    {with_nul("7", " "), true, 7.0},
    {with_nul("-.", "5"), true, -0.0},
    {with_nul("", "7"), false, 0.0},
    {with_nul("+", "7"), false, 0.0},
    {with_nul("1E", "5"), false, 0.0},
    // Nothing to convert.
    {"", false, 0.0},
    {"     ", false, 0.0},
    {"+", false, 0.0},
    {"-", false, 0.0},
    {"  -", false, 0.0},
    {"E", false, 0.0},
    {"e", false, 0.0},
    {"E+", false, 0.0},
    {"E-", false, 0.0},
    {"7E", false, 0.0},
    {"7E-", false, 0.0},
    // Second signs and points, misplaced spaces.
    {"+-7", false, 0.0},
    {"--7", false, 0.0},
    {"7-", false, 0.0},
    {"1.2.3", false, 0.0},
    {"..5", false, 0.0},
    {"- 7", false, 0.0},
    {"7 ", false, 0.0},
    {"7 .5", false, 0.0},
    {"1E 2", false, 0.0},
    {"1E2 ", false, 0.0},
    {"1E+-2", false, 0.0},
    {"1E2.5", false, 0.0},
    {"1e2e3", false, 0.0},
    // White space other than the space is an ordinary character.
    {"\t7", false, 0.0},
    {"7\t", false, 0.0},
    {"7\r", false, 0.0},
    {"7\n", false, 0.0},
    {"\r\n7", false, 0.0},
    // Foreign characters: comma, the filler, units, other notations.
    {"7,5", false, 0.0},
    {"x", false, 0.0},
    {"7.0x", false, 0.0},
    {"7pH", false, 0.0},
    {"0x10", false, 0.0},
    {"inf", false, 0.0},
    {"nan", false, 0.0},
    {"1D2", false, 0.0},
    {"\xB0" "7", false, 0.0},
};

TEST(ParseDecimal, GrammarAcceptsAndRefuses)
{
    for (const grammar_case &c : GRAMMAR) {
        conversion got = convert(c.text);
        EXPECT_EQ(got.accepted, c.accepted) << shown(c.text);
        if (c.accepted && got.accepted) {
            EXPECT_EQ(bits(got.value), bits(c.value))
                << shown(c.text) << " gave " << got.value << ", expected " << c.value;
        }
    }
}

TEST(ParseDecimal, LooksOnlyAtTheLengthGiven)
{
    const unsigned char text[] = "7.012";
    double value = 0.0;
    ASSERT_TRUE(channels::parse_decimal(text, 3, &value));
    EXPECT_EQ(value, 7.0);
    ASSERT_TRUE(channels::parse_decimal(text, 1, &value));
    EXPECT_EQ(value, 7.0);
    EXPECT_FALSE(channels::parse_decimal(text, 0, &value));
}

// Results of the fixed steps, derived by tests/unit/decimal_expected.py in
// exact rational arithmetic: the factors are the 64-bit-significand numbers
// nearest to their powers of ten, every product or quotient is rounded to the
// nearest such number (ties to even, extended range with its subnormals), and
// the result to the nearest double. Where that differs from the double nearest
// to the decimal value, the nearest one is noted beside the row.
struct steps_case {
    const char *text;
    uint64_t bits;
};

const steps_case STEPS[] = {
    // At the top of the double range, and values just above it: infinity.
    {"1E308", 0x7FE1CCF385EBC8A0},
    {"1.7976931348623157E308", 0x7FEFFFFFFFFFFFFF},
    {"1.7976931348623158E308", 0x7FEFFFFFFFFFFFFF},
    {"1.8E308", 0x7FF0000000000000},
    {"1E309", 0x7FF0000000000000},
    // Finite in extended precision, infinite as a double; then beyond the
    // extended range; then the exponent limit, which holds even for zero.
    {"1E4931", 0x7FF0000000000000},
    {"1E4932", 0x7FF0000000000000},
    {"-1E4933", 0xFFF0000000000000},
    {"1E5119", 0x7FF0000000000000},
    {"1E5120", 0x7FF0000000000000},
    {"0E5120", 0x7FF0000000000000},   // nearest double: 0x0000000000000000
    {"-0E5120", 0xFFF0000000000000},  // nearest double: 0x8000000000000000
    // The bottom of the double range: smallest normal, largest subnormal,
    // smallest subnormal and the halfway point below it, then underflow.
    {"1E-307", 0x0031FA182C40C60D},
    {"2.2250738585072014E-308", 0x0010000000000000},
    {"2.2250738585072011E-308", 0x000FFFFFFFFFFFFF},
    {"4.9406564584124654E-324", 0x0000000000000001},
    {"2.4703282292062328E-324", 0x0000000000000001},
    {"2.4703282292062327E-324", 0x0000000000000000},
    {"1E-400", 0x0000000000000000},
    {"1E-4950", 0x0000000000000000},
    {"1E-5119", 0x0000000000000000},
    {"-1E-5119", 0x8000000000000000},
    {"1E-5120", 0x0000000000000000},
    // Exact halves between two doubles go to the even one.
    {"9007199254740993", 0x4340000000000000},
    {"9007199254740995", 0x4340000000000002},
    {"9007199254740993.0", 0x4340000000000000},
    {"4503599627370496.5", 0x4330000000000000},
    {"4503599627370497.5", 0x4330000000000002},
    {"0.1", 0x3FB999999999999A},
    {"123456789012345678E-25", 0x3E4A831BD731A289},
    // The exponent wraps in 32 bits: ten-digit exponents.
    {"1E4294967297", 0x4024000000000000},     // X = 1
    {"1E4294967296", 0x3FF0000000000000},     // X = 0
    {"1.5E4294967297", 0x402E000000000000},   // X = 1, E = 0
    {"1E2147483648", 0x0000000000000000},     // X = -2^31
    {"1E-4294967295", 0x4024000000000000},    // X = 1
    {"0.1E-2147483648", 0x7FF0000000000000},  // E = -2^31 - 1 wraps to 2^31 - 1
    {"1E-2147483649", 0x7FF0000000000000},    // X = 2^31 - 1
    // Every text of up to five characters whose steps miss the nearest double.
    {"1E126", 0x5A17A2ECC414A040},  // nearest double: 0x5A17A2ECC414A03F
    {"2E126", 0x5A27A2ECC414A040},  // nearest double: 0x5A27A2ECC414A03F
    {"4E126", 0x5A37A2ECC414A040},  // nearest double: 0x5A37A2ECC414A03F
    {"8E126", 0x5A47A2ECC414A040},  // nearest double: 0x5A47A2ECC414A03F
    {"37E46", 0x49D033D7ECA0ADEE},  // nearest double: 0x49D033D7ECA0ADEF
    {"74E46", 0x49E033D7ECA0ADEE},  // nearest double: 0x49E033D7ECA0ADEF
    {"83E25", 0x4585747AB143E354},  // nearest double: 0x4585747AB143E353
};

TEST(ParseDecimal, FollowsItsStepsAtTheRangeLimits)
{
    for (const steps_case &c : STEPS) {
        conversion got = convert(c.text);
        ASSERT_TRUE(got.accepted) << c.text;
        EXPECT_EQ(bits(got.value), c.bits) << c.text << " gave " << got.value;
    }
}

// Every text of up to five characters over the characters of a plain decimal
// field. strtod refuses a point alone and a sign with a point, which the
// grammar accepts as a zero of that sign.
const char FIELD_ALPHABET[] = " +-.0123456789";
constexpr int LONGEST_TEXT = 5;

bool is_signed_point(const std::string &text)
{
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return false;
    std::string rest = text.substr(start);
    return rest == "." || rest == "+." || rest == "-.";
}

conversion oracle(const std::string &text, locale_t c_locale)
{
    if (is_signed_point(text))
        return {true, text.find('-') != std::string::npos ? -0.0 : 0.0};
    char *end = nullptr;
    double value = strtod_l(text.c_str(), &end, c_locale);
    bool whole = end != text.c_str() && end == text.c_str() + text.size();
    return {whole, whole ? value : 0.0};
}

void visit_texts(std::string &text, int room, const std::function<void(const std::string &)> &visit)
{
    visit(text);
    if (room == 0)
        return;
    for (const char *c = FIELD_ALPHABET; *c != '\0'; c++) {
        text.push_back(*c);
        visit_texts(text, room - 1, visit);
        text.pop_back();
    }
}

TEST(ParseDecimal, AgreesWithStrtodOnEveryShortPlainText)
{
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(c_locale, static_cast<locale_t>(0));
    std::vector<std::string> disagreements;
    std::string text;
    visit_texts(text, LONGEST_TEXT, [&](const std::string &t) {
        conversion want = oracle(t, c_locale);
        conversion got = convert(t);
        bool same = got.accepted == want.accepted &&
                    (!want.accepted || bits(got.value) == bits(want.value));
        if (!same && disagreements.size() < 20)
            disagreements.push_back(shown(t));
    });
    freelocale(c_locale);
    EXPECT_TRUE(disagreements.empty()) << "first disagreements: " << ::testing::PrintToString(disagreements);
}

}  // namespace
