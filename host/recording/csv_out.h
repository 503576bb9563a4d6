// The CSV of a series as text: its header and one row a sample. The rows
// reach the file through the one writer of outputs (util/output_file.h).
#pragma once

#include "recording/sampling.h"

#include <string>

// The name of each channel's columns.
extern const char *const CHANNEL_COLUMNS[CHANNEL_COUNT];

// The CSV's header and one sample's row as text, for export too.
std::string log_csv_header();
std::string log_csv_row(const sample &s);
