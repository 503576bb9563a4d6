// export: one session of a record store in the formats the tools write: a
// log session as the CSV of log, a titration as the CSV of titrate or the
// JSON of analyze, an electrode check as its buffers (CSV) or its result
// (JSON). With --group and --zip: every session of the group, a CSV each,
// and the group's titration results, in one ZIP archive.
#include "commands/command.h"
#include "recording/csv_out.h"
#include "recording/records.h"

#include "chemistry/chemistry.h"
#include "util/options.h"
#include "util/exit_codes.h"
#include "util/json_text.h"
#include "util/output_file.h"
#include "util/zip_archive.h"

#include <cmath>
#include <cstdio>

#include "vantrel.h"

namespace {

// Turns stored sessions back into text. run looks up one session, and its kind and the --json flag
// choose the builder whose text is written out; with --zip it hands over to export_group, which
// collects a CSV per session and a results table before packing them. The store marks a missing
// value as NaN, and the log's CSV is built from samples that use VANTREL_NO_VALUE instead, so
// values are converted on the way. The parsed options are file-scope state shared by run and
// export_group.
double driver_value(double stored) { return std::isnan(stored) ? VANTREL_NO_VALUE : stored; }

// Rebuilds the sample type that log_csv_row takes, so stored sessions go through the same row
// formatter. No samples gives the header alone.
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
    // Indexed by channel below, so the order must match the stored readings and there must be a
    // name for each of STORED_CHANNELS.
    const char *names[] = {"ph", "millivolts", "celsius"};
    std::string text = "{\"session\": " + std::to_string(session.id) + ", \"kind\": " +
                       json_string(session.info.kind) + ", \"started\": " + json_string(session.started) +
                       ", \"samples\": [";
    for (size_t i = 0; i < samples.size(); i++) {
        const stored_sample &s = samples[i];
        // The separator goes before each item except the first, so no comma trails and an empty
        // session gives an empty array.
        text += std::string(i ? ",\n  " : "\n  ") + "{\"sample\": " + std::to_string(s.seq);
        // Volume, times and calibrated pH are left out when absent, so a reader must test for the
        // key. The value of each channel is always written.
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
    // A derivative needs neighbouring points, so one object serves all rows and must be fed in the
    // order of the samples. fill comes before the row is formatted, as it completes the row.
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

// The buffers get the same decimals as in check_csv, so both forms of one check show equal
// numbers.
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

// A session's CSV as export writes it alone; false with the store's
// fault in *why.
bool session_csv(record_store &store, const stored_session &session, std::string *text, store_status *why)
{
    // An electrode session is read through its check instead of its samples. *text is assigned
    // only after the store call succeeds.
    if (session.info.kind == "electrode") {
        stored_check c;
        if (!store.check(session.id, &c, why))
            return false;
        *text = check_csv(c);
        return true;
    }
    std::vector<stored_sample> samples;
    if (!store.samples(session.id, &samples, why))
        return false;
    *text = session.info.kind == "titrate" ? titration_csv(samples) : log_csv(samples);
    return true;
}

// A bench's name as a file name inside the archive: letters, digits, dot,
// dash and underscore kept, anything else (a slash, "..") made "_", so
// that no member reaches outside the folder it is unpacked in.
std::string member_stem(const std::string &bench)
{
    std::string stem;
    for (char c : bench) {
        // A dot is kept only after another character, so no name starts with one. "../lab 2"
        // becomes "_._lab_2": the first dot is replaced, the second follows the underscore and
        // stays, the slash and the space are replaced. The test is by byte, so a letter of several
        // bytes gives several underscores.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !stem.empty());
        stem += plain ? c : '_';
    }
    // Every byte adds a character, so the stem is empty only for a session with no bench name.
    return stem.empty() ? "bench" : stem;
}

// Quotes the field only if it holds a comma, a quote or a line break, and doubles inner quotes: 7,
// "old" becomes "7, ""old""".
std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A value that is not finite gives an empty cell, so the later columns keep their places.
std::string csv_number(double value) { return std::isfinite(value) ? json_number(value) : ""; }

// The nine columns must stay in the order result_row writes them.
const char RESULTS_HEADER[] =
    "bench,session,started,sample,equivalence_ml,equivalence_ph,pka,analyte_molar,member\n";

std::string result_row(const stored_session &s, const stored_titration &t, const std::string &member)
{
    return csv_field(s.info.bench) + "," + std::to_string(s.id) + "," + s.started + "," +
           csv_field(s.info.sample) + "," + csv_number(t.equivalence_ml) + "," +
           csv_number(t.equivalence_ph) + "," + csv_number(t.pka) + "," + csv_number(t.analyte_molar) + "," +
           csv_field(member) + "\n";
}

// The group's sessions, oldest first, as members: BENCH-SESSION.csv each
// and results.csv, a row per titration.
int group_members(record_store &store, const std::string &group, std::vector<zip_member> *members)
{
    store_status why;
    std::vector<stored_session> all;
    if (!store.sessions("", &all, &why))
        return store_failed(why);
    std::string results = RESULTS_HEADER;
    for (const stored_session &s : all) {
        // Sessions of kind serve and publish are passed over, so a group made up of these alone
        // ends as missing below.
        if (s.info.group != group || s.info.kind == "serve" || s.info.kind == "publish")
            continue;
        zip_member m;
        // The session number keeps names distinct even when two benches share a stem: sessions 12
        // and 15 at A1 give A1-12.csv and A1-15.csv.
        m.name = member_stem(s.info.bench) + "-" + std::to_string(s.id) + ".csv";
        if (!session_csv(store, s, &m.bytes, &why))
            return store_failed(why);
        if (s.info.kind == "titrate") {
            stored_titration t;
            if (!store.titration(s.id, &t, &why))
                return store_failed(why);
            // The row needs the member's name, so it is built before m is moved into the list.
            results += result_row(s, t, m.name);
        }
        members->push_back(std::move(m));
    }
    // Tested before results.csv is added, since the list could never be empty afterwards. A group
    // without titrations still gets results.csv, with its header only.
    if (members->empty()) {
        why.fault = store_fault::missing;
        why.sentence = "the store has no session of the group " + json_string(group) + ".";
        return store_failed(why);
    }
    members->push_back({"results.csv", results});
    return EXIT_DONE;
}

record_options options;
// 0 stands for no number given; run tests for it.
int64_t id = 0;
bool as_csv = false, json = false;
std::string out_path, zip_path, group;
bool overwrite = false;

void add_options(CLI::App &command)
{
    takes_number(command.add_option("session", id, "the session's number, as history shows it"),
                 "SESSION", WHOLE_ABOVE_ZERO, "the session's number, as history shows it");
    add_db_option(&command, &options);
    // CSV is what run writes whenever json is false, so this flag states the default. The pointer
    // is kept for the exclusions.
    CLI::Option *csv = command.add_flag("--csv", as_csv, "the CSV of log or titrate (the default)");
    command.add_flag("--json", json, "the JSON of analyze (a titration), or of the samples or the check")
        ->excludes(csv);
    command.add_option("-o,--output", out_path, "a new file to write (default: standard output)")
        ->type_name("FILE");
    command.add_option("--group", group, "with --zip: the group's sessions (as --group gave it)")
        ->type_name("TEXT");
    // Exclusion by name looks up options already added to the command, so --json, --output and
    // session must be defined above.
    command.add_option("--zip", zip_path, "with --group: a new ZIP file of the group's CSVs and results")
        ->type_name("FILE")
        ->excludes(csv)
        ->excludes("--json")
        ->excludes("--output")
        ->excludes("session");
    command.add_flag("--force", overwrite, "overwrite the file given with -o or --zip if it exists");
}

// The archive is built whole in memory before the file is written, so a session that cannot be
// read leaves no partial ZIP behind.
int export_group(record_store &store)
{
    std::vector<zip_member> members;
    int code = group_members(store, group, &members);
    if (code != EXIT_DONE)
        return code;
    std::string bytes, refused;
    if (!zip_archive_bytes(members, &bytes, &refused)) {
        fprintf(stderr, "vantrel: %s\n", refused.c_str());
        return EXIT_OUTPUT;
    }
    code = write_new_file(zip_path, bytes, overwrite, &refused);
    if (code != EXIT_DONE)
        fprintf(stderr, "vantrel: %s\n", refused.c_str());
    return code;
}

int run(const invocation &)
{
    // True when exactly one of the two was given.
    if (zip_path.empty() != group.empty()) {
        fprintf(stderr, "vantrel: --group and --zip go together.\n");
        return EXIT_USAGE;
    }
    if (zip_path.empty() && id == 0) {
        fprintf(stderr, "vantrel: export needs a session's number, or --group and --zip.\n");
        return EXIT_USAGE;
    }
    std::unique_ptr<record_store> store;
    int code = open_records_to_read(options, &store);
    if (code != EXIT_DONE)
        return code;
    if (!zip_path.empty())
        return export_group(*store);
    store_status why;
    stored_session session;
    // The session comes first because its kind decides which of the store's records to fetch.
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
        // The analysis is written as it was stored, not computed again from the samples.
        text = t.analysis_json;
    } else {
        std::vector<stored_sample> samples;
        if (!store->samples(id, &samples, &why))
            return store_failed(why);
        // A titration with --json was handled above, so log_json is reached only by other kinds.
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

// Reads neither meter nor library, hence needs::nothing; run opens the store itself.
extern const command_row export_command = {"export", "one session of a record store as CSV or JSON", add_options,
                                           needs::nothing, run};
