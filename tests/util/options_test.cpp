// The command line's numbers and refusals: leading zeros are decimal, and a
// refusal names the option as it was typed.
#include "util/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result of one parse, copied out so that a test can check it after the app is gone. The count
// starts at -1, a number the option refuses, so -1 afterwards means no count was given; a seed of
// 0 may be the default or typed.
struct parsed {
    bool accepted = false;
    int count = -1;
    unsigned seed = 0;
    std::vector<int> list;
    std::string refusal;
};

// Takes the words by value because argv points into their own buffers, which must stay unchanged
// until the refusal has been worded.
parsed parse(std::vector<std::string> words)
{
    parsed out;
    CLI::App app{"test"};
    takes_number(app.add_option("-n,--count", out.count, "samples"), "N", WHOLE_AT_LEAST_ZERO, "samples");
    takes_number(app.add_option("--seed", out.seed, "seed"), "N", WHOLE_AT_LEAST_ZERO, "the seed");
    takes_numbers(app.add_option("--list", out.list, "list")->delimiter(','), "N,N", WHOLE_AT_LEAST_ZERO, "two",
                  "whole numbers");
    // The first entry stands for the program's name, so the words of a case begin at the option.
    std::vector<char *> argv = {const_cast<char *>("test")};
    for (std::string &word : words)
        argv.push_back(word.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        out.accepted = true;
    } catch (const CLI::ParseError &error) {
        // The app cannot tell -n from --count, two names of one option, so the words as typed go
        // along.
        out.refusal = refusal_sentence(error, {&app}, command_words(static_cast<int>(argv.size()), argv.data()));
    }
    return out;
}

// A row needs at least two words, since the failure messages read words[1].
struct number_case {
    std::vector<std::string> words;
    int count;
    unsigned seed;
};

// Octal would make 08 and 09 no number at all, and 010 eight.
const number_case NUMBER_CASES[] = {
    {{"-n", "08"}, 8, 0},        {{"--count", "010"}, 10, 0}, {{"-n", "0"}, 0, 0},
    {{"-n", "000"}, 0, 0},       {{"--seed", "09"}, -1, 9},   {{"--count=007", "--seed", "0012"}, 7, 12},
    {{"-n", "+08"}, 8, 0},
};

TEST(options, leading_zeros_are_decimal)
{
    for (const number_case &c : NUMBER_CASES) {
        parsed got = parse(c.words);
        ASSERT_TRUE(got.accepted) << c.words[0] << " " << c.words[1] << ": " << got.refusal;
        EXPECT_EQ(got.count, c.count) << c.words[1];
        EXPECT_EQ(got.seed, c.seed) << c.words[1];
    }
    // Each item is read by itself after the split at the comma: 08 gives 8 and 010 gives 10.
    parsed list = parse({"--list", "08,010"});
    ASSERT_TRUE(list.accepted) << list.refusal;
    EXPECT_EQ(list.list, (std::vector<int>{8, 10}));
}

struct refusal_case {
    std::vector<std::string> words;
    const char *sentence;
};

// The quoted value is only what follows the equals sign, and with no value the sentence ends at
// the bracket.
const refusal_case REFUSAL_CASES[] = {
    {{"-n", "ten"}, "-n takes a whole number, 0 or more (samples), not 'ten'"},
    {{"--count", "ten"}, "--count takes a whole number, 0 or more (samples), not 'ten'"},
    {{"--count=1.5"}, "--count takes a whole number, 0 or more (samples), not '1.5'"},
    {{"-n", "0x8"}, "-n takes a whole number, 0 or more (samples), not '0x8'"},
    {{"-n", "-01"}, "-n takes a whole number, 0 or more (samples), not '-01'"},
    {{"-n"}, "-n takes a whole number, 0 or more (samples)"},
    {{"--seed", "08x"}, "--seed takes a whole number, 0 or more (the seed), not '08x'"},
};

TEST(options, refusals_name_the_option_as_typed)
{
    for (const refusal_case &c : REFUSAL_CASES) {
        parsed got = parse(c.words);
        EXPECT_FALSE(got.accepted) << c.sentence;
        EXPECT_EQ(got.refusal, c.sentence);
    }
}

}  // namespace
