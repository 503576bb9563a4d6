// A CSV's titrations analysed: one report for an ordinary file, one a run
// for a multi-run export, in words and as JSON.
#pragma once

#include "chemistry/titration_csv.h"
#include "chemistry/titration_report.h"

#include <string>
#include <vector>

struct run_report {
    std::string name;
    analysis_request request;   // with the run's temperature where the file has one
    std::vector<titration_point> points;
    titration_report report;
};

std::vector<run_report> analyse_runs(const csv_titration &read, const analysis_request &request);

// Words: each run under its name. JSON: the first run's object; for a
// multi-run file with "runs" added, a list of every run's object with its
// "name".
std::string runs_words(const std::vector<run_report> &runs);
std::string runs_json(const std::vector<run_report> &runs);

// The JSON of a CSV's text, as vantrel analyze --json prints it.
std::string titration_json(const csv_titration &read, const analysis_request &request);
