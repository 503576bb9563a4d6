/*
 * Sets up the program-wide options, runs the parser and turns its exceptions into an exit code and
 * one line on stderr. A refusal passes through plain_refusal, which words the commonest mistakes
 * itself, with help from first_command_word and unexpected_words, and leaves the others to
 * refusal_sentence. Which wording is chosen depends on whether the parser had already recognised a
 * command.
 */
#include "cli.h"

#include "commands/command.h"
#include "util/exit_codes.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

std::string command_list()
{
    std::string list;
    for (const command_row *row : COMMANDS)
        list += (list.empty() ? "" : ", ") + std::string(row->name);
    return list;
}

// Words the parser did not expect, from its message "The following
// argument(s) were not expected: ...", in the order they were typed (the
// message lists them the other way round).
std::string unexpected_words(const std::string &message, int argc, char **argv)
{
    // A message without the separator is passed on whole, since there is no list to reorder.
    size_t colon = message.find(": ");
    if (colon == std::string::npos)
        return message;
    std::vector<std::string> listed;
    std::istringstream words(message.substr(colon + 2));
    for (std::string word; words >> word;)
        listed.push_back(word);
    std::string in_order;
    // Each typed word found in the list is taken out of it, so a word given twice is matched once
    // for each time it is listed. With "y x" listed and "check x y" typed, check is passed over
    // and the answer is "x y".
    for (const std::string &word : command_words(argc, argv)) {
        auto at = std::find(listed.begin(), listed.end(), word);
        if (at == listed.end())
            continue;
        listed.erase(at);
        in_order += (in_order.empty() ? "" : " ") + word;
    }
    // Words the command line does not hold as typed stay as listed.
    for (const std::string &word : listed)
        in_order += (in_order.empty() ? "" : " ") + word;
    return in_order;
}

std::string plain_refusal(CLI::App &app, const CLI::ParseError &error, int argc, char **argv)
{
    // With no command recognised, a stray word is reported before the kind of error is looked at,
    // because a mistyped command name explains more than what the parser stumbled on. Index 0 is
    // the program's own name, so it can stand for "no word".
    if (app.get_subcommands().empty()) {
        int word = first_command_word(argc, argv);
        if (word > 0)
            return "unknown command '" + std::string(argv[word]) + "'; the commands are: " + command_list();
        if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr)
            return "a command is needed; the commands are: " + command_list();
    }
    // The chosen command goes ahead of the program, so its own options come first in the list
    // handed to refusal_sentence.
    std::vector<const CLI::App *> apps = {&app};
    if (!app.get_subcommands().empty())
        apps.insert(apps.begin(), app.get_subcommands().front());
    std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr)
        return (command.empty() ? std::string("vantrel") : "vantrel " + command) + " takes no " +
               unexpected_words(error.what(), argc, argv) + " (vantrel help" + (command.empty() ? "" : " " + command) +
               " lists what it takes)";
    return refusal_sentence(error, apps, command_words(argc, argv));
}

}  // namespace

int first_command_word(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        // These options take the next word as their value, which must not pass for a command: in
        // "vantrel --port /dev/ttyUSB0 check" the answer is 3, not 2. The form --port=DEVICE is a
        // single word and is passed over by its dash.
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
    takes_text(app.add_option("--port", common.port,
                              "serial device (symlinks resolved) to stand over /dev/ttyS0 for the commands that "
                              "read a meter; /dev/ttyS0 itself is the real port"),
               "DEVICE", "a serial device, such as /dev/ttyUSB0");
    app.add_flag("--real-port", common.real_port,
                 "read from whatever /dev/ttyS0 is, without a pseudo-terminal or fake line in place");
    takes_text(app.add_option("-l,--library", common.library, "the driver library to load")->capture_default_str(),
               "FILE", "the path of a driver library, such as /usr/lib/i386-linux-gnu/libvantrel.so");
    app.add_flag("-q,--quiet", common.quiet, "no progress lines or notes: only results and failures");
    takes_number(app.add_option("--lock-timeout", common.lock_timeout_s,
                                "seconds a reading waits while another program reads the same meter")
                     ->capture_default_str(),
                 "SECONDS", AT_LEAST_ZERO, "seconds a reading waits for another program's");
}

std::string exit_codes_help()
{
    std::string text = "Exit codes:\n";
    // snprintf cuts a row at 159 characters, and a row cut there loses its newline too.
    char line[160];
    for (const exit_code_row &row : EXIT_CODES) {
        snprintf(line, sizeof line, "  %-3d %s\n", row.code, row.meaning);
        text += line;
    }
    return text;
}

int parse_command_line(CLI::App &app, int argc, char **argv)
{
    // The help exceptions derive from CLI::ParseError, so they have to be caught before it, or
    // --help would be reported as a refusal. app.exit prints the help text and answers 0; -1 stays
    // distinct from that and from EXIT_USAGE.
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        fprintf(stderr, "vantrel: %s\n", plain_refusal(app, error, argc, argv).c_str());
        return EXIT_USAGE;
    }
}
