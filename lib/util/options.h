// The command line as a lab user meets it, for vantrel and the simulated
// meter alike: every option says in words what it takes; a bad or a missing
// value is refused with one sentence naming the option and what it takes
// ("--rate takes a number above 0 (mL of titrant per minute), not '0'"),
// and the help shows no parser jargon.
#pragma once

#include <CLI/CLI.hpp>

#include <limits>
#include <string>
#include <vector>

// The numbers an option takes: from low to high, low itself excluded when
// above_low; whole numbers only when whole. Decimal numbers only (no hex,
// no infinity, no NaN).
struct number_rule {
    double low = -std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::max();
    bool above_low = false;
    bool whole = false;
};

constexpr double WHOLE_MAX = 2147483647.0;
constexpr number_rule ANY_NUMBER{};
constexpr number_rule ABOVE_ZERO{0.0, std::numeric_limits<double>::max(), true, false};
constexpr number_rule AT_LEAST_ZERO{0.0, std::numeric_limits<double>::max(), false, false};
constexpr number_rule WHOLE_AT_LEAST_ZERO{0.0, WHOLE_MAX, false, true};
constexpr number_rule WHOLE_ABOVE_ZERO{0.0, WHOLE_MAX, true, true};
constexpr number_rule PH_VALUE{0.0, 14.0, false, false};
// A burette's largest volume in mL: above 0, up to the largest sample.
constexpr number_rule BURETTE_VOLUME{0.0, 10000.0, true, false};

// What each kind takes, in words: "a number above 0", "a whole number from
// 1 to 20".
std::string rule_words(const number_rule &rule);

// Each of these sets the option's name in the help (shown, such as "SECONDS"),
// its check, and the sentence that refuses it; meaning says what the value
// is ("mL of titrant per minute"). They answer the option.
CLI::Option *takes_number(CLI::Option *option, const char *shown, const number_rule &rule,
                          const std::string &meaning);
// A list, separated by commas: count_words says how many ("two or three").
CLI::Option *takes_numbers(CLI::Option *option, const char *shown, const number_rule &rule,
                           const std::string &count_words, const std::string &meaning);
// A measured amount: a number that obeys the rule, with its standard
// uncertainty after "±" (or "+-", for keyboards without it) when known, a
// number from 0 to below the amount ("25.00±0.03"). Into a text, split by
// split_measured.
CLI::Option *takes_measured(CLI::Option *option, const char *shown, const number_rule &rule,
                            const std::string &meaning);
// The amount and its uncertainty (0 when none is given) of a text
// takes_measured accepted; NaN and 0 for an empty one.
void split_measured(const std::string &text, double *value, double *sd);
CLI::Option *takes_word(CLI::Option *option, const char *shown, const std::vector<std::string> &words,
                        bool ignore_case = false);
// A file, a device, a text: refused only when missing. For a positional
// argument, meaning is the whole sentence that says it is missing.
CLI::Option *takes_text(CLI::Option *option, const char *shown, const std::string &meaning);

// The one sentence for a refusal of the parser: the option's own when the
// error names an option of the apps given (declared above), else the
// parser's message. The option is named as it was typed among the words
// of the command line given ("-n takes ..." after "-n ten").
std::string refusal_sentence(const CLI::ParseError &error, const std::vector<const CLI::App *> &apps,
                             const std::vector<std::string> &typed = {});

// The words of a command line, without the program's name.
std::vector<std::string> command_words(int argc, char **argv);

// Help without the parser's type names, checks or counts.
std::shared_ptr<CLI::Formatter> plain_formatter();
