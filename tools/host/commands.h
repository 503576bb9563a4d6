// The host program's commands.
#pragma once

#include "driver.h"

#include <string>
#include <vector>

constexpr int32_t CHANNEL_COUNT = 3;

int run_info(const driver &lib);
int run_read(const driver &lib, const std::vector<int32_t> &channels,
             const std::vector<reading_form> &forms);

struct log_options {
    double interval_s = 1.0;
    int count = 10;                // 0: until interrupted
    std::string csv_path = "vantrel-log.csv";
    std::string plot_path;         // a PNG drawn by gnuplot, when given
    bool plot_terminal = false;    // a plot drawn on the terminal by gnuplot
    std::string title;             // of the plot; empty: the date and the driver's title
};
int run_log(const driver &lib, const log_options &opts);
// What log writes, for the end of its --help.
extern const char LOG_HELP[];

int run_check(const driver &lib, bool verbose);

// A reading as the host shows it: the number, or "no value".
std::string show_reading(double value);
// A text entry point's answer (titre, detail, nea, nead) for a UTF-8 terminal.
std::string name_text(const driver &lib, const char *entry_name, int32_t channel);
