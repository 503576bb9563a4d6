// import: another record store's sessions into this one (--db), for the
// class's store on the teacher's PC: each bench PC's file, or one brought on
// a USB stick. A session is taken once, known by its bench, kind and start
// (record_store::import_from); the other file is only read.
#include "commands/command.h"
#include "recording/records.h"

#include "util/exit_codes.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

record_options options;
std::string from;

void add_options(CLI::App &command)
{
    command.add_option("store", from, "the record store to take the sessions from (a bench's)")
        ->required()
        ->type_name("BENCH-STORE");
    add_db_option(&command, &options);
    command.footer("The sessions are added to the store of --db (created when it does not exist) with\n"
                   "their samples, titrations, electrode checks and calibrations, each bench's name and\n"
                   "times as they were. A session is known by its bench, its kind and the moment it\n"
                   "began: one the store holds already is not taken again, only the samples it lacks,\n"
                   "so that the benches' stores can be imported in any order and as often as wanted.\n");
}

// Whether the two paths name one file.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int run(const invocation &)
{
    if (options.db.empty()) {
        fprintf(stderr, "vantrel: into which record store? --db FILE, or VANTREL_DB\n");
        return EXIT_USAGE;
    }
    if (same_file(from, options.db)) {
        fprintf(stderr, "vantrel: %s is the store of --db itself: nothing to import\n", from.c_str());
        return EXIT_USAGE;
    }
    record_options source_options = options;
    source_options.db = from;
    std::unique_ptr<record_store> source;
    if (int code = open_records_to_read(source_options, &source); code != EXIT_DONE)
        return code;
    recording into;
    if (int code = open_recording(options, true, &into); code != EXIT_DONE)
        return code;
    import_counts counts;
    store_status why;
    if (!into.store->import_from(*source, &counts, &why))
        return store_failed(why);
    auto counted = [](int64_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    printf("vantrel: from %s into %s: %s taken, %s known already, %s added\n", from.c_str(), options.db.c_str(),
           counted(counts.sessions_taken, "session", "sessions").c_str(),
           counted(counts.sessions_known, "session", "sessions").c_str(),
           counted(counts.samples_added, "sample", "samples").c_str());
    return finish_output(EXIT_DONE);
}

}  // namespace

extern const command_row import_command = {"import", "another record store's sessions into this one (--db)",
                                           add_options, needs::nothing, run};
