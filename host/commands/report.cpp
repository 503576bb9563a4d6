// report: one printable HTML page of the titrations in a record store since
// a date (of one group, with --group): each curve with its equivalence
// points, pKa and concentration, and a table of all of them at the end.
#include "commands/command.h"
#include "recording/records.h"

#include "util/exit_codes.h"
#include "util/output_file.h"
#include "report/report_page.h"

#include <cmath>
#include <cstdio>

namespace {

// Collects the titrations from the record store in memory and writes them as one page at the end,
// so a store failure on the way leaves no half-written page. sessions_since opens the store and
// lists the sessions, run picks by kind and group, and titration_of turns each one into what
// report_page takes. titration_of fills its result only after both store calls have succeeded;
// otherwise it returns false with the reason in why, by which run either skips the session or
// gives up.
bool titration_of(record_store &store, const stored_session &s, report_titration *out, store_status *why)
{
    std::vector<stored_sample> samples;
    stored_titration t;
    if (!store.samples(s.id, &samples, why) || !store.titration(s.id, &t, why))
        return false;
    out->session = s.id;
    out->started = s.started;
    out->bench = s.info.bench;
    out->sample = s.info.sample;
    out->group = s.info.group;
    out->note = s.info.note;
    // A point needs both a volume and a pH, so 200 samples of which 3 have no pH give a curve of
    // 197 points.
    for (const stored_sample &reading : samples)
        if (std::isfinite(reading.ml) && std::isfinite(reading.readings[0].value))
            out->curve.push_back({reading.ml, reading.readings[0].value});
    // The results come from the stored analysis and are not worked out again from the curve, so
    // points left out above do not change them.
    out->equivalence_ml = json_number_list(t.analysis_json, "equivalence_ml");
    out->equivalence_ph = json_number_list(t.analysis_json, "equivalence_ph");
    out->half_equivalence_ph = json_number_list(t.analysis_json, "half_equivalence_ph");
    out->analyte_molar = json_number(t.analysis_json, "analyte_molar");
    return true;
}

record_options options;
std::string since, group;
std::string out_path;
bool overwrite = false;

void add_options(CLI::App &command)
{
    add_db_option(&command, &options);
    command.add_option("--since", since, "only the titrations begun on or after this date (YYYY-MM-DD, UTC)")
        ->type_name("DATE");
    command.add_option("--group", group, "only the titrations of this group (as --group gave it)")
        ->type_name("TEXT");
    command.add_option("-o,--output", out_path, "a new HTML file to write (default: standard output)")
        ->type_name("FILE");
    command.add_flag("--force", overwrite, "overwrite the file given with -o if it exists");
}

int run(const invocation &)
{
    // sessions_since fills this pointer, and it must live through the loop, since each titration
    // is read from the store there.
    std::unique_ptr<record_store> store;
    std::vector<stored_session> sessions;
    if (int code = sessions_since(options, since, &store, &sessions); code != EXIT_DONE)
        return code;
    std::vector<report_titration> titrations;
    store_status why;
    for (const stored_session &s : sessions) {
        // An empty group lets every titration through; otherwise the name must match exactly,
        // upper and lower case included.
        if (s.info.kind != "titrate" || (!group.empty() && s.info.group != group))
            continue;
        // A new object in each round: titration_of appends to the curve, so a reused one would
        // carry over the points of the titration before.
        report_titration t;
        // A titration cut short has samples but no analysis: left out.
        if (!titration_of(*store, s, &t, &why)) {
            if (why.fault == store_fault::missing)
                continue;
            return store_failed(why);
        }
        titrations.push_back(t);
    }
    // With both options the heading reads, for example, "Titrations of 3B since 2026-01-15".
    std::string heading = "Titrations";
    if (!group.empty())
        heading += " of " + group;
    if (!since.empty())
        heading += " since " + since;
    std::string refused;
    // An empty list is no error here: the page is still written when no titration matched.
    int code = write_new_file(out_path, report_page(heading, titrations), overwrite, &refused);
    if (code != EXIT_DONE)
        fprintf(stderr, "vantrel: %s\n", refused.c_str());
    return code;
}

}  // namespace

extern const command_row report_command = {
    "report", "one printable HTML page of the titrations in a record store", add_options, needs::nothing, run};
