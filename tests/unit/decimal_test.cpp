// The reply-field conversion: its strict grammar, its fixed extended-precision
// steps at the limits of both ranges, and every short plain decimal against
// the C library's correctly rounded strtod.
#include "channels/channels.h"
#include "link_bytes.h"
#include "support/calls.h"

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
            EXPECT_EQ(bits_of(got.value), bits_of(c.value))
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
    {"0E5119", 0x0000000000000000},
    {"-0E4931", 0x8000000000000000},
    {"1E5120", 0x7FF0000000000000},
    {"0E5120", 0x7FF0000000000000},   // nearest double: 0x0000000000000000
    {"-0E5120", 0xFFF0000000000000},  // nearest double: 0x8000000000000000
    {"0E-5120", 0x0000000000000000},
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

// Texts whose double changes when one factor (10^1 to 10^31, or a multiple
// of 10^32 up to 10^320, the highest that can still reach a double) is one
// unit in its last place above or below the extended number nearest to its
// power of ten: a table built by repeated multiplication, or one factor off,
// fails some of them. Found by the same script with --factors (a random
// search with a fixed seed), which notes the factor each row witnesses.
const steps_case FACTOR_WITNESSES[] = {
    {"657734E-161", 0x1FB69378486A2BB8},  // 10^1 +1 ulp
    {"1652526025372774009E-65", 0x363826D57A686414},  // 10^1 -1 ulp
    {"12672428725897227486E162", 0x65886E7F50C54423},  // 10^2 +1 ulp; nearest double: 0x65886E7F50C54424
    {"9088214938822518595E34", 0x4AEE5D02E17D315A},  // 10^2 -1 ulp
    {"1747477914171783643E3", 0x4457AEC82C19E26D},  // 10^3 +1 ulp
    {"13410652822997009104E163", 0x65C028C7D71E4480},  // 10^3 -1 ulp
    {"12317354860548362650E-68", 0x35C70AD74FDA448D},  // 10^4 +1 ulp
    {"1071155702451565383E-36", 0x3C33C263C917E9E1},  // 10^4 -1 ulp
    {"856278E-197", 0x184388993305A935},  // 10^5 +1 ulp
    {"5897167988392086492E5", 0x44DF38272676B021},  // 10^5 -1 ulp
    {"6492766559919331572E-102", 0x2EA93A01E23120FF},  // 10^6 +1 ulp
    {"4297304314707339811E6", 0x450C6FEAAB66A229},  // 10^6 -1 ulp
    {"526693E-103", 0x2BBCCCDC9A9EE3CE},  // 10^7 +1 ulp; nearest double: 0x2BBCCCDC9A9EE3CD
    {"17155694748034858635E-231", 0x13F71A0D8B84AF69},  // 10^7 -1 ulp; nearest double: 0x13F71A0D8B84AF6A
    {"195269E72", 0x4FFAFB6565E62C52},  // 10^8 +1 ulp; nearest double: 0x4FFAFB6565E62C53
    {"16331285737191289062E-136", 0x27B079256436A71E},  // 10^8 -1 ulp; nearest double: 0x27B079256436A71F
    {"331792432760473654E73", 0x52BA0F90A7C742E7},  // 10^9 +1 ulp
    {"965145E-233", 0x10CD44067EB63522},  // 10^9 -1 ulp; nearest double: 0x10CD44067EB63523
    {"572879E266", 0x785B1C1DD3E33297},  // 10^10 +1 ulp
    {"4394713363984171158E-234", 0x13383D5DAE6370D0},  // 10^10 -1 ulp; nearest double: 0x13383D5DAE6370D1
    {"2214043186414229625E-203", 0x1998156E1683BF52},  // 10^11 +1 ulp
    {"11549895837576425306E43", 0x4CD1F802EBA7C99C},  // 10^11 -1 ulp; nearest double: 0x4CD1F802EBA7C99B
    {"15603564440562483096E172", 0x67A182AADD0F72F1},  // 10^12 +1 ulp
    {"13884404082730002024E-108", 0x2D7C4874B1F4868F},  // 10^12 -1 ulp
    {"9432216360761500254E-77", 0x33E2F23C668C87A4},  // 10^13 +1 ulp; nearest double: 0x33E2F23C668C87A3
    {"3837519313740590162E-77", 0x33CED551C429BC9B},  // 10^13 -1 ulp
    {"10668916977522031965E142", 0x615E5ABE73872951},  // 10^14 +1 ulp
    {"1730048490151325858E-174", 0x1F97C0BBCDB31960},  // 10^14 -1 ulp
    {"604802E15", 0x444064A82B4F92E6},  // 10^15 +1 ulp
    {"984078E15", 0x444AAC69AF90CE6E},  // 10^15 -1 ulp
    {"564488E16", 0x4473202726424DB0},  // 10^16 +1 ulp
    {"402428E16", 0x446B4503534E6CA0},  // 10^16 -1 ulp
    {"45906E17", 0x446F1B6BED3EAE86},  // 10^17 +1 ulp
    {"922311802866897643E-209", 0x18450A3B174DBD14},  // 10^17 -1 ulp; nearest double: 0x18450A3B174DBD15
    {"137311E50", 0x4B61EB7FFBFDF644},  // 10^18 +1 ulp; nearest double: 0x4B61EB7FFBFDF645
    {"1787599516532807165E50", 0x4E1A85B57C154ED3},  // 10^18 -1 ulp
    {"16913176979510915232E243", 0x7661301030332A1A},  // 10^19 +1 ulp
    {"15475332424509537926E-83", 0x32B04C2430B50769},  // 10^19 -1 ulp
    {"10068898948736329293E276", 0x7D2F87E8506E3D9F},  // 10^20 +1 ulp
    {"18108696646746850982E244", 0x769700DB1FC3720B},  // 10^20 -1 ulp
    {"1803121382222496773E-117", 0x2B6F8D103281E7CF},  // 10^21 +1 ulp
    {"10115988763595134588E53", 0x4EE25249352F27BC},  // 10^21 -1 ulp; nearest double: 0x4EE25249352F27BB
    {"1660705624706273132E22", 0x484866E15880E9CF},  // 10^22 +1 ulp
    {"196063E54", 0x4C3F3C113B5AD494},  // 10^22 -1 ulp
    {"13980802343158345618E-23", 0x3F22532DC6D6BC51},  // 10^23 +1 ulp
    {"6086235901899292955E-55", 0x3869E352F3699969},  // 10^23 -1 ulp
    {"661081E-184", 0x1AF12510C0DD1A5E},  // 10^24 +1 ulp; nearest double: 0x1AF12510C0DD1A5D
    {"733642E-280", 0x070451FF7F5D8E7E},  // 10^24 -1 ulp; nearest double: 0x070451FF7F5D8E7F
    {"556274E-57", 0x354AA3E63ED0E97E},  // 10^25 +1 ulp
    {"13157460810138718934E-249", 0x10346D5CB6D60E58},  // 10^25 -1 ulp; nearest double: 0x10346D5CB6D60E59
    {"11195050427197441877E154", 0x63DCF7FA9F5FE61A},  // 10^26 +1 ulp
    {"907824452850694507E154", 0x63A2CAFD00FED0BD},  // 10^26 -1 ulp
    {"12626189583854187827E-91", 0x3101D8CA4BFC2E72},  // 10^27 +1 ulp
    {"6189967216281328138E155", 0x6404058DC7A1582E},  // 10^27 -1 ulp; nearest double: 0x6404058DC7A1582D
    {"38748E-60", 0x346E673454B25819},  // 10^28 +1 ulp
    {"10869825350242883236E-28", 0x3E12AC9988F0BD84},  // 10^28 -1 ulp
    {"513508E93", 0x546E0D0CE96F84DB},  // 10^29 +1 ulp
    {"7517717362063030781E-285", 0x08AF07234FE7AC18},  // 10^29 -1 ulp
    {"576148722114138102E-222", 0x15871F2E49F62150},  // 10^30 +1 ulp
    {"563038E-158", 0x2052DF6D6C21AA15},  // 10^30 -1 ulp
    {"8828201441954097314E-63", 0x36C93337267D48A2},  // 10^31 +1 ulp; nearest double: 0x36C93337267D48A1
    {"17828392831781882828E63", 0x5102CB880B63EF88},  // 10^31 -1 ulp; nearest double: 0x5102CB880B63EF87
    {"15765881634816529961E63", 0x51009EE67D5FD54A},  // 10^32 +1 ulp; nearest double: 0x51009EE67D5FD54B
    {"13209681194392815163E-49", 0x39BACADBCE4F5595},  // 10^32 -1 ulp
    {"28072E72", 0x4FCF08182F4F7C0A},  // 10^64 +1 ulp; nearest double: 0x4FCF08182F4F7C0B
    {"12842953062448685428E-80", 0x334A6A9AA5E75EBF},  // 10^64 -1 ulp
    {"12311612926997391491E-123", 0x2A5C3C9638E14A58},  // 10^96 +1 ulp; nearest double: 0x2A5C3C9638E14A57
    {"10852697938425627703E119", 0x5C97548C4A4AC56B},  // 10^96 -1 ulp
    {"184111E146", 0x5F567F76153C25AF},  // 10^128 +1 ulp
    {"17748275118515290579E-138", 0x2746EA4D35C00D3D},  // 10^128 -1 ulp
    {"9011530864302606016E-162", 0x223C21B947E751A7},  // 10^160 +1 ulp
    {"10147349136070877611E189", 0x6B1F9B3FA206E885},  // 10^160 -1 ulp
    {"12586322319012426598E-195", 0x1B6980647E4D40B9},  // 10^192 +1 ulp
    {"106028E214", 0x6D680765512EAA53},  // 10^192 -1 ulp
    {"334190E-235", 0x1049F119DFDE34B8},  // 10^224 +1 ulp
    {"274786E232", 0x713B01D1817C4619},  // 10^224 -1 ulp; nearest double: 0x713B01D1817C4618
    {"15533868065470594802E273", 0x7C98E7EEEDACA679},  // 10^256 +1 ulp
    {"17926534527446312011E262", 0x7A53C0632C1C5BAE},  // 10^256 -1 ulp; nearest double: 0x7A53C0632C1C5BAD
    {"419302E-307", 0x015CC118D12C7D2A},  // 10^288 +1 ulp
    {"18326240936152309623E-309", 0x03C6DC3337364857},  // 10^288 -1 ulp
    {"249577026466913053E-320", 0x011B625BA0DE8A11},  // 10^320 +1 ulp
    {"12593531300407127526E-325", 0x006C4C93D89C70A3},  // 10^320 -1 ulp
};

void expect_steps(const steps_case *cases, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        conversion got = convert(cases[k].text);
        ASSERT_TRUE(got.accepted) << cases[k].text;
        EXPECT_EQ(bits_of(got.value), cases[k].bits) << cases[k].text << " gave " << got.value;
    }
}

TEST(ParseDecimal, FollowsItsStepsAtTheRangeLimits)
{
    expect_steps(STEPS, sizeof STEPS / sizeof STEPS[0]);
}

TEST(ParseDecimal, ScalesByTheNearestPowersOfTen)
{
    expect_steps(FACTOR_WITNESSES, sizeof FACTOR_WITNESSES / sizeof FACTOR_WITNESSES[0]);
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
                    (!want.accepted || bits_of(got.value) == bits_of(want.value));
        if (!same && disagreements.size() < 20)
            disagreements.push_back(shown(t));
    });
    freelocale(c_locale);
    EXPECT_TRUE(disagreements.empty()) << "first disagreements: " << ::testing::PrintToString(disagreements);
}

}  // namespace
