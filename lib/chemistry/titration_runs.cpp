/*
 * Analyses each run of a parsed CSV on its own and joins the reports as words or as one JSON
 * object. analyse_runs builds the records, in the file's order, that the two writers read.
 */
#include "chemistry/titration_runs.h"

#include "util/json_text.h"

#include <cmath>

std::vector<run_report> analyse_runs(const csv_titration &read, const analysis_request &request)
{
    std::vector<run_report> runs;
    for (const csv_run &run : read.runs) {
        run_report r;
        r.name = run.name;
        r.request = request;
        // A temperature in the request wins over the run's; r holds a copy, so one run's does not
        // reach the next.
        if (std::isnan(r.request.celsius))
            r.request.celsius = run.celsius;
        r.points = run.points;
        r.report = analyse_report(run.points, r.request);
        runs.push_back(r);
    }
    return runs;
}

std::string runs_words(const std::vector<run_report> &runs)
{
    std::string words;
    for (const run_report &r : runs) {
        if (runs.size() > 1)
            words += (words.empty() ? "" : "\n") + r.name + ":\n";
        words += report_words(r.report, r.request);
    }
    return words;
}

std::string runs_json(const std::vector<run_report> &runs)
{
    if (runs.empty())
        return "{}";
    std::string first = report_json(runs.front().report, runs.front().request);
    if (runs.size() == 1)
        return first;
    std::string list;
    for (const run_report &r : runs) {
        std::string object = report_json(r.report, r.request);
        // Dropping the object's opening brace lets the name go in front of its keys.
        list += (list.empty() ? "" : ", ") + ("{\"name\": " + json_string(r.name) + ", ") + object.substr(1);
    }
    // Reopens the first run's object to take the list.
    first.pop_back();
    return first + ", \"runs\": [" + list + "]}";
}

std::string titration_json(const csv_titration &read, const analysis_request &request)
{
    return runs_json(analyse_runs(read, request));
}
