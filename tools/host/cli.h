// The command line as a lab user meets it: checks of numbers and choices
// whose refusal is one plain sentence, the exit codes under --help, and
// every refusal of the parser turned into one line and EXIT_USAGE.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// A number of seconds, at least 0; refused with the sentence given.
CLI::Validator seconds_at_least_zero(const std::string &refusal);
// A whole number from 0 to INT_MAX.
CLI::Validator whole_number_at_least_zero(const std::string &refusal);
// One of the words given.
CLI::Validator one_of(const std::vector<std::string> &words, const std::string &refusal);

struct common_options;

// --port, --real-port, --library and --quiet, on the program; every command
// takes them after its name as well.
void add_common_options(CLI::App &app, common_options &common);

// Where the command's name stands: the first word that is neither a common
// option nor its value; 0 when there is none.
int first_command_word(int argc, char **argv);

// The exit codes, one a line, for the end of --help.
std::string exit_codes_help();

// Parses the command line. Answers -1 when the program is to go on, or
// the code to exit with: 0 after --help, EXIT_USAGE after a refusal, which
// it has said in one line.
int parse_command_line(CLI::App &app, int argc, char **argv);
