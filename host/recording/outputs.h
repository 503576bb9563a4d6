// The output files of a command, through the one writer: --force and
// --append, the check that no output is an input or another output, and
// the opening of each before the first reading, with its failure said.
#pragma once

#include "util/output_file.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

struct output_choice {
    bool force = false;   // overwrite an output that is there
    bool append = false;  // add rows to a CSV that is there (under the same header)
};

// --force, and for a command that writes rows, --append.
void add_output_options(CLI::App &command, output_choice &choice, bool rows);

struct named_file {
    std::string path;   // empty: not given, left out
    std::string what;   // "the CSV", "the plot", "the CSV read"
};

// Refuses, with one sentence on stderr, an output that is the same file as
// an input or as another output. Answers EXIT_DONE or EXIT_OUTPUT.
int check_distinct(const std::vector<named_file> &inputs, const std::vector<named_file> &outputs);

// Opens one output: rows (a CSV, HEADER first) may be appended to, a plot
// only overwritten. Answers EXIT_DONE, or the writer's exit code after
// saying why on stderr.
int open_output(output_file *file, const named_file &output, const output_choice &choice, const std::string &header);

// The files of a command that reads a series (log, titrate): its CSV, its
// plot (empty: none) and the record store (empty: none).
struct series_files {
    std::string csv, plot, store;
};

// check_distinct of the three, before any of them is opened.
int check_series_files(const series_files &files);

// Opens the CSV (HEADER first) and the plot; when one of them is refused,
// a CSV made here is taken back. Answers as open_output.
int open_series_files(const series_files &files, const output_choice &choice, const std::string &header,
                      output_file *csv, output_file *png);

// The end of a CSV: closes it, and on a failure, of the write (WHY) or of
// the close, says so with the rows on disk. Answers whether all is well.
bool finish_rows(output_file *file, bool write_failed, const std::string &why, const char *row_name);
