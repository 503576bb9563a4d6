#include "options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <strings.h>

namespace {

// What each declared option takes: the sentence for a missing value, and
// the base of the refusal of a bad one.
std::map<const CLI::Option *, std::string> &sentences()
{
    static std::map<const CLI::Option *, std::string> by_option;
    return by_option;
}

std::string shown_number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// A plain decimal number: an optional sign, digits with at most one point,
// and an optional exponent.
bool is_decimal(const std::string &text)
{
    size_t k = 0;
    if (k < text.size() && (text[k] == '+' || text[k] == '-'))
        k++;
    size_t digits = 0, points = 0;
    for (; k < text.size() && (isdigit(static_cast<unsigned char>(text[k])) || text[k] == '.'); k++)
        (text[k] == '.' ? points : digits)++;
    if (digits == 0 || points > 1)
        return false;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        k++;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            k++;
        size_t exponent = 0;
        for (; k < text.size() && isdigit(static_cast<unsigned char>(text[k])); k++)
            exponent++;
        if (exponent == 0)
            return false;
    }
    return k == text.size();
}

bool obeys(const std::string &text, const number_rule &rule)
{
    if (!is_decimal(text))
        return false;
    double value = strtod(text.c_str(), nullptr);
    if (!std::isfinite(value) || (rule.whole && value != std::floor(value)))
        return false;
    if (rule.whole && text.find_first_of(".eE") != std::string::npos)
        return false;
    return (rule.above_low ? value > rule.low : value >= rule.low) && value <= rule.high;
}

void remember(CLI::Option *option, const std::string &sentence) { sentences()[option] = sentence; }

// Every name the option goes by, as typed.
std::vector<std::string> names_of(const CLI::Option *option)
{
    std::vector<std::string> names;
    for (const std::string &name : option->get_lnames())
        names.push_back("--" + name);
    for (const std::string &name : option->get_snames())
        names.push_back("-" + name);
    if (option->get_positional())
        names.push_back(option->get_name(true));
    return names;
}

// Whether the message holds the name as a word of its own.
bool names(const std::string &message, const std::string &name)
{
    for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + 1)) {
        size_t end = at + name.size();
        bool starts = at == 0 || !(isalnum(static_cast<unsigned char>(message[at - 1])) || message[at - 1] == '-');
        bool ends = end == message.size() || !(isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-');
        if (starts && ends)
            return true;
    }
    return false;
}

// The name a lab user typed the option by, for the sentence.
std::string option_name(const CLI::Option *option)
{
    if (!option->get_lnames().empty())
        return "--" + option->get_lnames().front();
    if (!option->get_snames().empty())
        return "-" + option->get_snames().front();
    return option->get_name(true);
}

// Leading zeros are decimal, as a lab user means them ("08" from seq -w),
// not the octal the parser would take them for: they go once the number
// has been checked.
std::string without_leading_zeros(const std::string &text)
{
    size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    size_t first = sign;
    while (first + 1 < text.size() && text[first] == '0' && isdigit(static_cast<unsigned char>(text[first + 1])))
        first++;
    return text.substr(0, sign) + text.substr(first);
}

CLI::Validator refusing_number(const std::string &sentence, const number_rule &rule)
{
    return CLI::Validator(
        [sentence, rule](std::string &text) {
            if (!obeys(text, rule))
                return sentence + ", not '" + text + "'";
            text = without_leading_zeros(text);
            return std::string();
        },
        "");
}

// Where the uncertainty's sign ("±" or "+-", two bytes each) begins in a
// measured amount; npos where there is none.
constexpr size_t SIGN_BYTES = 2;
size_t uncertainty_sign(const std::string &text)
{
    size_t at = text.find("\u00b1");
    return at != std::string::npos ? at : text.find("+-");
}

bool is_measured(const std::string &text, const number_rule &rule)
{
    size_t at = uncertainty_sign(text);
    if (at == std::string::npos)
        return obeys(text, rule);
    std::string amount = text.substr(0, at), sd = text.substr(at + SIGN_BYTES);
    return obeys(amount, rule) && obeys(sd, AT_LEAST_ZERO) && strtod(sd.c_str(), nullptr) < std::fabs(strtod(amount.c_str(), nullptr));
}

CLI::Validator refusing(const std::string &sentence, std::function<bool(const std::string &)> accepts)
{
    return CLI::Validator(
        [sentence, accepts](std::string &text) {
            return accepts(text) ? std::string() : sentence + ", not '" + text + "'";
        },
        "");
}

// The name the option was typed by: the last word of the command line
// that gives it ("-n", "--count", "--count=8", "-n8").
std::string typed_name(const CLI::Option *option, const std::vector<std::string> &typed)
{
    std::string name;
    for (const std::string &word : typed) {
        for (const std::string &l : option->get_lnames())
            if (word == "--" + l || word.rfind("--" + l + "=", 0) == 0)
                name = "--" + l;
        for (const std::string &s : option->get_snames())
            if (word.rfind("-" + s, 0) == 0 && word.compare(0, 2, "--") != 0)
                name = "-" + s;
    }
    return name;
}

// The sentence, which begins with the option's first name, with the name
// it was typed by in its place.
std::string as_typed(const std::string &sentence, const CLI::Option *option, const std::vector<std::string> &typed)
{
    std::string first = option_name(option);
    std::string name = typed_name(option, typed);
    if (name.empty() || sentence.compare(0, first.size(), first) != 0)
        return sentence;
    return name + sentence.substr(first.size());
}

class plain : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option *option) const override
    {
        std::string out;
        if (option->get_type_size() == 0)
            return out;
        std::string shown = option->get_type_name();
        if (shown.empty())
            return out;  // a flag
        // The parser's names of types, in words of the help.
        if (shown == "FLOAT" || shown == "INT" || shown == "UINT")
            shown = "NUMBER";
        out += " " + shown;
        if (!option->get_default_str().empty())
            out += " (default " + option->get_default_str() + ")";
        if (option->get_required() && option->get_positional())
            out += " (needed)";
        return out;
    }
};

}  // namespace

std::string rule_words(const number_rule &rule)
{
    std::string kind = rule.whole ? "a whole number" : "a number";
    bool no_low = rule.low <= -std::numeric_limits<double>::max();
    bool no_high = rule.high >= (rule.whole ? WHOLE_MAX : std::numeric_limits<double>::max());
    if (no_low && no_high)
        return kind;
    if (no_high)
        return rule.above_low ? kind + " above " + shown_number(rule.low) : kind + ", " + shown_number(rule.low) + " or more";
    double low = rule.above_low && rule.whole ? rule.low + 1 : rule.low;
    if (rule.above_low && !rule.whole)
        return kind + " above " + shown_number(rule.low) + ", up to " + shown_number(rule.high);
    return kind + " from " + shown_number(low) + " to " + shown_number(rule.high);
}

CLI::Option *takes_number(CLI::Option *option, const char *shown, const number_rule &rule,
                          const std::string &meaning)
{
    std::string sentence = option_name(option) + " takes " + rule_words(rule) + " (" + meaning + ")";
    remember(option, sentence);
    return option->type_name(shown)->transform(refusing_number(sentence, rule));
}

CLI::Option *takes_numbers(CLI::Option *option, const char *shown, const number_rule &rule,
                           const std::string &count_words, const std::string &meaning)
{
    std::string sentence = option_name(option) + " takes " + count_words + " numbers separated by commas, each " +
                           rule_words(rule) + " (" + meaning + ")";
    remember(option, sentence);
    return option->type_name(shown)->transform(refusing_number(sentence, rule));
}

CLI::Option *takes_measured(CLI::Option *option, const char *shown, const number_rule &rule,
                            const std::string &meaning)
{
    std::string sentence = option_name(option) + " takes " + rule_words(rule) + " (" + meaning +
                           "), with its uncertainty after \u00b1 or +- if known, below the number itself";
    remember(option, sentence);
    return option->type_name(shown)->transform(
        refusing(sentence, [rule](const std::string &text) { return is_measured(text, rule); }));
}

void split_measured(const std::string &text, double *value, double *sd)
{
    *value = NAN;
    *sd = 0.0;
    if (text.empty())
        return;
    size_t at = uncertainty_sign(text);
    *value = strtod(text.substr(0, at).c_str(), nullptr);
    if (at != std::string::npos)
        *sd = strtod(text.substr(at + SIGN_BYTES).c_str(), nullptr);
}

CLI::Option *takes_word(CLI::Option *option, const char *shown, const std::vector<std::string> &words,
                        bool ignore_case)
{
    std::string list;
    for (size_t k = 0; k < words.size(); k++)
        list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
    std::string sentence = option_name(option) + " takes " + list;
    remember(option, sentence);
    // Ahead of any transform the option has, so that the word is checked
    // before it is turned into anything.
    return option->type_name(shown)->transform(refusing(sentence, [words, ignore_case](const std::string &text) {
        for (const std::string &word : words)
            if (ignore_case ? strcasecmp(word.c_str(), text.c_str()) == 0 : word == text)
                return true;
        return false;
    }));
}

CLI::Option *takes_text(CLI::Option *option, const char *shown, const std::string &meaning)
{
    remember(option, option->get_positional() ? meaning : option_name(option) + " takes " + meaning);
    return option->type_name(shown);
}

std::string refusal_sentence(const CLI::ParseError &error, const std::vector<const CLI::App *> &apps,
                             const std::vector<std::string> &typed)
{
    std::string message = error.what();
    const CLI::Option *found = nullptr;
    // A check of ours said it all, after the parser's "NAME: ".
    if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr) {
        size_t colon = message.find(": ");
        if (colon != std::string::npos)
            message = message.substr(colon + 2);
        for (const CLI::App *app : apps)
            for (const CLI::Option *option : app->get_options())
                if (sentences().count(option) > 0 && message.compare(0, sentences()[option].size(),
                                                                      sentences()[option]) == 0)
                    found = option;
        return found != nullptr ? as_typed(message, found, typed) : message;
    }
    // Two options that do not go together: the parser's "A excludes B".
    if (dynamic_cast<const CLI::ExcludesError *>(&error) != nullptr) {
        size_t verb = message.find(" excludes ");
        if (verb != std::string::npos)
            return message.substr(0, verb) + " cannot be given with " + message.substr(verb + 10);
        return message;
    }
    // A missing or surplus value, a value that would not convert: what the
    // option takes, by the longest of its names that the message holds.
    size_t found_length = 0;
    for (const CLI::App *app : apps)
        for (const CLI::Option *option : app->get_options())
            for (const std::string &name : names_of(option))
                if (sentences().count(option) > 0 && name.size() > found_length && names(message, name)) {
                    found = option;
                    found_length = name.size();
                }
    return found != nullptr ? as_typed(sentences()[found], found, typed) : message;
}

std::vector<std::string> command_words(int argc, char **argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::shared_ptr<CLI::Formatter> plain_formatter() { return std::make_shared<plain>(); }
