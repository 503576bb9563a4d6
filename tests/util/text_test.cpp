// The text every part writes: the one UTF-8 check, JSON strings and
// numbers, and bytes as a terminal shows them. The same expected bytes
// hold on both processors, so both builds write the same JSON.
#include "util/json_text.h"
#include "util/printable.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(Utf8, TakesWellFormedSequencesWholeAndNothingElse)
{
    struct { std::string bytes; size_t length; } cases[] = {
        {"a", 1},
        {"\xc2\xb0", 2},                // U+00B0, the least two-byte form
        {"\xe2\x82\xac", 3},           // U+20AC
        {"\xed\x9f\xbf", 3},           // U+D7FF, just below the surrogates
        {"\xf0\x9f\x98\x80", 4},      // U+1F600
        {"\xf4\x8f\xbf\xbf", 4},      // U+10FFFF, the last code point
        {"\x80", 0},                     // a continuation byte alone
        {"\xc0\xaf", 0},                // overlong '/'
        {"\xc1\xbf", 0},                // overlong DEL
        {"\xe0\x80\xaf", 0},           // overlong in three bytes
        {"\xf0\x80\x80\xaf", 0},      // overlong in four bytes
        {"\xed\xa0\x80", 0},           // a surrogate, U+D800
        {"\xf4\x90\x80\x80", 0},      // past U+10FFFF
        {"\xf5\x80\x80\x80", 0},      // a lead byte no code point has
        {"\xe2\x82", 0},                // cut short by the end
        {"\xe2\x28\xa1", 0},           // a continuation that is not one
        {"\xff", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_length(c.bytes.data(), c.bytes.size()), c.length) << c.bytes;
    // The end counts, not the terminating NUL of the string.
    EXPECT_EQ(utf8_length("\xe2\x82\xac", 2), 0u);
    EXPECT_EQ(utf8_length("", 0), 0u);

    EXPECT_TRUE(is_utf8(""));
    EXPECT_TRUE(is_utf8("caf\xc3\xa9 25 \xc2\xb0" "C"));
    EXPECT_TRUE(is_utf8(std::string("nul\0ok", 6)));
    EXPECT_FALSE(is_utf8("caf\xc3"));
    EXPECT_FALSE(is_utf8("\xc3\xa9\xff"));
}

TEST(JsonText, EscapesWhatWouldBreakTheStringAndReplacesBytesThatAreNotUtf8)
{
    struct { std::string in, out; } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nnext\ttab", "\"line\\u000anext\\u0009tab\""},
        {"</script><b>", "\"</script><b>\""},
        {"25 \xc2\xb0" "C", "\"25 \xc2\xb0" "C\""},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad \xff end", "\"bad \\ufffd end\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        // A note typed in Latin-1 beside one in UTF-8.
        {"caf\xc3\xa9 \xe9t\xe9", "\"caf\xc3\xa9 \\ufffdt\\ufffd\""},
        {"del \x7f", "\"del \\u007f\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonText, NumbersThatAreNotFiniteAreNull)
{
    EXPECT_EQ(json_number(7.012), "7.012");
    EXPECT_EQ(json_number(-123), "-123");
    EXPECT_EQ(json_number(NAN), "null");
    EXPECT_EQ(json_number(INFINITY), "null");
    EXPECT_EQ(json_fixed(2.893e-05, 3), "0.000");
    EXPECT_EQ(json_fixed(1.0004, 3), "1.000");
    EXPECT_EQ(json_fixed(12.3456, 3), "12.346");
    EXPECT_EQ(json_fixed(NAN, 3), "null");
}

TEST(Printable, ShowsEveryByteOnOneLineInTheFormOfItsUse)
{
    struct { std::string in, bytes, text; } cases[] = {
        {"pH= 7.01\r\n", "pH= 7.01\\r\\n", "pH= 7.01\\r\\n"},
        {"a\\b \"q\"", "a\\\\b \\\"q\\\"", "a\\\\b \"q\""},
        {"tab\there", "tab\\x09here", "tab\\there"},
        {"\x1b[31m\x7f", "\\x1B[31m\\x7F", "\\x1b[31m\\x7f"},
        // A user's text keeps its UTF-8; the line's bytes are shown one by one.
        {"caf\xc3\xa9", "caf\\xC3\\xA9", "caf\xc3\xa9"},
        {"\xff\xfe \xc3", "\\xFF\\xFE \\xC3", "\\xff\\xfe \\xc3"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xed\\xa0\\x80"},
        {std::string("\0", 1), "\\x00", "\\x00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printable_bytes(reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size()), c.bytes)
            << c.in;
        EXPECT_EQ(printable_text(c.in), c.text) << c.in;
    }
}

}  // namespace
