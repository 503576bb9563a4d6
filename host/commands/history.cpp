// history: the sessions of a record store, one a line: number, start, kind,
// bench, sample, group, samples and result. Texts are shown with their
// control characters and stray bytes escaped (records.h).
#include "commands/command.h"
#include "recording/records.h"

#include "util/exit_codes.h"
#include "util/printable.h"

#include <cstdio>

namespace {

// Lists a store's sessions as a table on stdout. sessions_since opens the store and fetches the
// sessions, applying the --since text, and run then prints a row for each. A store without
// matching sessions gives the header alone.
record_options options;
std::string since;

void add_options(CLI::App &command)
{
    add_db_option(&command, &options);
    command.add_option("--since", since, "only the sessions begun on or after this date (YYYY-MM-DD, UTC)")
        ->type_name("DATE");
}

int run(const invocation &)
{
    std::unique_ptr<record_store> store;
    std::vector<stored_session> sessions;
    if (int code = sessions_since(options, since, &store, &sessions); code != EXIT_DONE)
        return code;
    printf("%7s  %-24s  %-9s  %-12s  %-16s  %-8s  %7s  %s\n", "session", "started (UTC)", "kind", "bench", "sample",
           "group", "samples", "result");
    for (const stored_session &s : sessions) {
        std::string result = s.result;
        // An empty end time marks a session that was never closed. A result of "pH 7.00" then
        // reads "pH 7.00; unfinished", and an empty one just "unfinished".
        if (s.ended.empty())
            result += result.empty() ? "unfinished" : "; unfinished";
        // The widths match the header's. They pad but do not cut, so a long name shifts the
        // columns after it.
        printf("%7lld  %-24s  %-9s  %-12s  %-16s  %-8s  %7lld  %s\n", static_cast<long long>(s.id),
               printable_text(s.started).c_str(), printable_text(s.info.kind).c_str(),
               printable_text(s.info.bench).c_str(), printable_text(s.info.sample).c_str(),
               printable_text(s.info.group).c_str(),
               static_cast<long long>(s.samples), printable_text(result).c_str());
        // The note has a line of its own, indented past the number column.
        if (!s.info.note.empty())
            printf("%7s  note: %s\n", "", printable_text(s.info.note).c_str());
    }
    return EXIT_DONE;
}

}  // namespace

extern const command_row history_command = {"history", "the sessions of a record store, one a line", add_options,
                                            needs::nothing, run};
