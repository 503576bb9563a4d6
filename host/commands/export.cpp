// export: one session of a record store in the formats the tools write: a
// log session as the CSV of log, a titration as the CSV of titrate or the
// JSON of analyze, an electrode check as its buffers (CSV) or its result
// (JSON).
#include "commands/command.h"
#include "recording/csv_out.h"
#include "recording/records.h"

#include "chemistry/chemistry.h"
#include "util/options.h"
#include "util/exit_codes.h"
#include "util/json_text.h"
#include "util/output_file.h"

#include <cmath>
#include <cstdio>

#include "vantrel.h"

namespace {

double driver_value(double stored) { return std::isnan(stored) ? VANTREL_NO_VALUE : stored; }

std::string log_csv(const std::vector<stored_sample> &samples)
{
    std::string text = log_csv_header();
    for (const stored_sample &s : samples) {
        sample row;
        row.number = int(s.seq);
        for (int c = 0; c < CHANNEL_COUNT; c++) {
            row.readings[c].time = s.readings[c].time;
            row.readings[c].seconds = s.readings[c].seconds;
            row.readings[c].value = driver_value(s.readings[c].value);
        }
        text += log_csv_row(row);
    }
    return text;
}

std::string log_json(const stored_session &session, const std::vector<stored_sample> &samples)
{
    const char *names[] = {"ph", "millivolts", "celsius"};
    std::string text = "{\"session\": " + std::to_string(session.id) + ", \"kind\": " +
                       json_string(session.info.kind) + ", \"started\": " + json_string(session.started) +
                       ", \"samples\": [";
    for (size_t i = 0; i < samples.size(); i++) {
        const stored_sample &s = samples[i];
        text += std::string(i ? ",\n  " : "\n  ") + "{\"sample\": " + std::to_string(s.seq);
        if (std::isfinite(s.ml))
            text += ", \"ml\": " + json_number(s.ml);
        for (int c = 0; c < STORED_CHANNELS; c++) {
            text += std::string(", \"") + names[c] + "\": " + json_number(s.readings[c].value);
            if (!s.readings[c].time.empty())
                text += std::string(", \"") + names[c] + "_time\": " + json_string(s.readings[c].time);
        }
        if (std::isfinite(s.calibrated_ph))
            text += ", \"calibrated_ph\": " + json_number(s.calibrated_ph);
        text += "}";
    }
    return text + "]}\n";
}

std::string titration_csv(const std::vector<stored_sample> &samples)
{
    std::string text = TITRATION_CSV_HEADER;
    csv_derivatives derivatives;
    for (const stored_sample &s : samples) {
        titration_row row{s.readings[0].time, s.readings[0].seconds, s.ml, s.readings[0].value,
                          s.readings[1].value, s.readings[2].value};
        derivatives.fill(&row);
        text += titration_csv_row(row);
    }
    return text;
}

std::string check_csv(const stored_check &c)
{
    std::string text = "nominal_ph,ph,millivolts,celsius\n";
    for (const stored_buffer &b : c.buffers)
        text += json_fixed(b.nominal_ph, 2) + "," + json_fixed(b.ph, 3) + "," +
                json_fixed(b.mv, 1) + "," + json_fixed(b.celsius, 1) + "\n";
    return text;
}

std::string check_json(const stored_check &c)
{
    std::string text = "{\"slope_percent\": " + json_fixed(c.slope_percent, 2) +
                       ", \"slope_mv\": " + json_fixed(c.slope_mv, 3) +
                       ", \"offset_mv\": " + json_fixed(c.offset_mv, 2) +
                       ", \"celsius\": " + json_fixed(c.celsius, 2) + ", \"verdict\": " +
                       json_string(c.verdict) + ", \"buffers\": [";
    for (size_t i = 0; i < c.buffers.size(); i++) {
        const stored_buffer &b = c.buffers[i];
        text += std::string(i ? ", " : "") + "{\"nominal_ph\": " + json_fixed(b.nominal_ph, 2) +
                ", \"ph\": " + json_fixed(b.ph, 3) + ", \"millivolts\": " + json_fixed(b.mv, 1) +
                ", \"celsius\": " + json_fixed(b.celsius, 1) + "}";
    }
    return text + "]}\n";
}

record_options options;
int64_t id = 0;
bool as_csv = false, json = false;
std::string out_path;
bool overwrite = false;

void add_options(CLI::App &command)
{
    takes_number(command.add_option("session", id, "the session's number, as history shows it")->required(),
                 "SESSION", WHOLE_ABOVE_ZERO, "the session's number, as history shows it");
    add_db_option(&command, &options);
    CLI::Option *csv = command.add_flag("--csv", as_csv, "the CSV of log or titrate (the default)");
    command.add_flag("--json", json, "the JSON of analyze (a titration), or of the samples or the check")
        ->excludes(csv);
    command.add_option("-o,--output", out_path, "a new file to write (default: standard output)")
        ->type_name("FILE");
    command.add_flag("--force", overwrite, "overwrite the file given with -o if it exists");
}

int run(const invocation &)
{
    std::unique_ptr<record_store> store;
    int code = open_records_to_read(options, &store);
    if (code != EXIT_DONE)
        return code;
    store_status why;
    stored_session session;
    if (!store->session(id, &session, &why))
        return store_failed(why);
    std::string text;
    if (session.info.kind == "electrode") {
        stored_check c;
        if (!store->check(id, &c, &why))
            return store_failed(why);
        text = json ? check_json(c) : check_csv(c);
    } else if (session.info.kind == "titrate" && json) {
        stored_titration t;
        if (!store->titration(id, &t, &why))
            return store_failed(why);
        text = t.analysis_json;
    } else {
        std::vector<stored_sample> samples;
        if (!store->samples(id, &samples, &why))
            return store_failed(why);
        if (json)
            text = log_json(session, samples);
        else
            text = session.info.kind == "titrate" ? titration_csv(samples) : log_csv(samples);
    }
    std::string refused;
    code = write_new_file(out_path, text, overwrite, &refused);
    if (code != EXIT_DONE)
        fprintf(stderr, "vantrel: %s\n", refused.c_str());
    return code;
}

}  // namespace

extern const command_row export_command = {"export", "one session of a record store as CSV or JSON", add_options,
                                           needs::nothing, run};
