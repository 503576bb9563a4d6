// The host program's command line: the common options, the exit codes
// under --help, and every refusal of the parser turned into one sentence
// and EXIT_USAGE. What each option takes is said with util/options.h.
#pragma once

#include "util/options.h"

#include <string>
#include <vector>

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
