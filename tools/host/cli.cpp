/*
 * Checks words of the command line and turns the parser's refusals into one line on stderr. The
 * validators give CLI11 a whole sentence as their refusal; parse_command_line catches the error
 * that results, and plain_refusal words it by how far parsing came: no command recognised, a value
 * refused by a check, or another mistake within a command. first_command_word walks argv without
 * the parser, so its list of options that take a value must stay in step with add_common_options.
 */
#include "cli.h"

#include "commands/command.h"
#include "common/exit_codes.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// CLI11 takes an empty string from a validator as acceptance and other text as the reason for
// refusal.
CLI::Validator plain_check(bool (*accepts)(const std::string &), const std::string &refusal)
{
    return CLI::Validator(
        [accepts, refusal](std::string &text) { return accepts(text) ? std::string() : refusal; }, "");
}

bool is_seconds(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    double value = strtod(text.c_str(), &end);
    // The whole text must be used up, so "5s" is refused; errno catches numbers out of range, and
    // isfinite the words "inf" and "nan" that strtod accepts.
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value) && value >= 0;
}

bool is_whole_number(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    // The value is parsed as a long and held to INT_MAX, so that it fits the int it ends up in.
    // "12.5" is refused because strtol stops at the point.
    return !text.empty() && *end == '\0' && errno == 0 && value >= 0 && value <= INT_MAX;
}

std::string command_list(CLI::App &app)
{
    std::string list;
    // The filter that accepts everything asks for all commands defined; without a filter
    // get_subcommands answers only those found on the command line.
    for (const CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
        list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

// The first word that is not an option: what the user meant as a command.
std::string first_word(int argc, char **argv)
{
    int word = first_command_word(argc, argv);
    return word > 0 ? argv[word] : "";
}

// CLI11 says "NAME: WHY" when a check refuses; the checks above already
// name the option.
std::string without_option_prefix(const std::string &message)
{
    // Only the first ": " is cut at, so a refusal that has a colon of its own keeps it.
    size_t colon = message.find(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

std::string plain_refusal(CLI::App &app, const CLI::ParseError &error, int argc, char **argv)
{
    std::string commands = command_list(app);
    // No command was recognised. A stray word is looked for before the error's kind, so that a
    // mistyped command is named rather than reported as missing.
    if (app.get_subcommands().empty()) {
        std::string word = first_word(argc, argv);
        if (!word.empty())
            return "unknown command '" + word + "'; the commands are: " + commands;
        if (error.get_name() == "RequiredError")
            return "a command is needed; the commands are: " + commands;
        return std::string(error.what()) + " (vantrel --help lists the options)";
    }
    if (error.get_name() == "ValidationError")
        return without_option_prefix(error.what());
    std::string command = app.get_subcommands().front()->get_name();
    return std::string(error.what()) + " (vantrel " + command + " --help lists the options)";
}

}  // namespace

CLI::Validator seconds_at_least_zero(const std::string &refusal)
{
    return plain_check(is_seconds, refusal);
}

CLI::Validator whole_number_at_least_zero(const std::string &refusal)
{
    return plain_check(is_whole_number, refusal);
}

CLI::Validator one_of(const std::vector<std::string> &words, const std::string &refusal)
{
    return CLI::Validator(
        [words, refusal](std::string &text) {
            for (const std::string &word : words)
                if (text == word)
                    return std::string();
            return refusal;
        },
        "");
}

// For "vantrel --port /dev/ttyS1 log" the answer is 3: the option at 1 takes the word at 2 with
// it. The form "--port=/dev/ttyS1" is a single word starting with a dash and is passed over alone.
int first_command_word(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "-l" || word == "--library" || word == "--port") {
            i++;
            continue;
        }
        if (!word.empty() && word[0] != '-')
            return i;
    }
    return 0;
}

void add_common_options(CLI::App &app, common_options &common)
{
    app.add_option("--port", common.port,
                   "serial device (symlinks resolved) to stand over /dev/ttyS0 for the commands that read a "
                   "meter; /dev/ttyS0 itself is the real port")
        ->type_name("DEVICE");
    app.add_flag("--real-port", common.real_port,
                 "read from whatever /dev/ttyS0 is, without a pseudo-terminal or fake line in place");
    app.add_option("-l,--library", common.library, "the driver library to load")->capture_default_str();
    app.add_flag("-q,--quiet", common.quiet, "no progress lines or notes: only results and failures");
}

std::string exit_codes_help()
{
    std::string text = "Exit codes:\n";
    char line[160];
    for (const exit_code_row &row : EXIT_CODES) {
        // snprintf cuts a line at 159 characters, newline included, so the meanings in EXIT_CODES
        // must stay short.
        snprintf(line, sizeof line, "  %-3d %s\n", row.code, row.meaning);
        text += line;
    }
    return text;
}

int parse_command_line(CLI::App &app, int argc, char **argv)
{
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp &help) {
        // The help requests derive from ParseError, so they are caught before it; otherwise --help
        // would end as a refusal with EXIT_USAGE.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        fprintf(stderr, "vantrel: %s\n", plain_refusal(app, error, argc, argv).c_str());
        return EXIT_USAGE;
    }
}
