// The CSV of a series, written row by row as the samples come, every write
// checked: a row that did not reach the file ends the series as an error.
#pragma once

#include "common/sampling.h"

#include <cstdio>
#include <string>

// The name of each channel's columns.
extern const char *const CHANNEL_COLUMNS[CHANNEL_COUNT];

struct csv_out {
    FILE *file = nullptr;
    std::string path;
};

// The CSV's header and one sample's row as text, for export too.
std::string log_csv_header();
std::string log_csv_row(const sample &s);

// Each of these answers false with the reason in *why; csv_close closes
// the file in any case.
bool csv_open(csv_out *csv, const std::string &path, std::string *why);
bool csv_write_sample(csv_out *csv, const sample &s, std::string *why);
bool csv_close(csv_out *csv, std::string *why);
