// The library seen from a host: readings per calling form, the cost of every
// entry point that does not read against an empty routine of the same
// convention, and the cost of loading the library and finding its names.
//
//   vantrel-bench reading NAME N    N readings through NAME, one line each
//   vantrel-bench waits N           N times the three 100 ms waits of a
//                                   reading alone: its floor in time and CPU
//   vantrel-bench entries [hostile] time per call of every entry point that
//                                   does not read, and of its empty twin;
//                                   with hostile, from a host in a hostile
//                                   floating-point state
//   vantrel-bench entries-counted [hostile]
//                                   the same calls in regions for callgrind
//                                   (one dump per entry point and per twin)
//   vantrel-bench load N            dlopen and 58 dlsym, N times
//
// Output: tab-separated lines, read by bench/collect.py.
#include "bench_clock.h"
#include "export_rows.h"
#include "lean_call.h"
#include "doors/door.h"

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <string>
#include <vector>

namespace {

// Forms whose every call with a channel runs a serial transaction.
constexpr const char *READING_FORMS[] = {"form_ea", "form_ead", "form_stdeas", "form_eadouble",
                                         "form_peaD"};
// Of those, the ones that answer at once when the channel is not a number.
constexpr const char *NO_CHANNEL_FORMS[] = {"form_eadouble"};

constexpr int TIMING_REPEATS = 9;
constexpr uint32_t TIMED_CALLS = 200000;
constexpr uint32_t COUNTED_CALLS = 1000;

// Where PSAD reads its value.
double value_cell = 1.5;

bool listed(const char *form, const char *const *list, size_t count)
{
    for (size_t k = 0; k < count; k++)
        if (strcmp(form, list[k]) == 0)
            return true;
    return false;
}
bool reads(const export_row &row)
{
    return listed(row.form, READING_FORMS, sizeof READING_FORMS / sizeof *READING_FORMS);
}
bool has_no_channel_path(const export_row &row)
{
    return listed(row.form, NO_CHANNEL_FORMS, sizeof NO_CHANNEL_FORMS / sizeof *NO_CHANNEL_FORMS);
}

// The built library, or another build of it named by VANTREL_BENCH_LIBRARY
// (to compare two builds with the same program).
const char *library_path()
{
    const char *other = getenv("VANTREL_BENCH_LIBRARY");
    return other != nullptr ? other : VANTREL_LIBRARY_PATH;
}

void *load_library()
{
    void *handle = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", library_path(), dlerror());
        exit(1);
    }
    return handle;
}

// An argument of every kind the row takes: channel 0 and values 0, and for
// an address the value cell.
entry_argument zero_argument(char kind)
{
    switch (kind) {
    case 'P': return address_argument(&value_cell);
    case 'F': return single_argument(0.0f);
    case 'D':
    case 'R': return double_argument(0.0);
    default: return integer_argument(0);
    }
}

constexpr int MOST_PARAMETERS = 2;

int zero_arguments(const export_row &row, entry_argument *args)
{
    int count = 0;
    for (const char *kind = row.kinds; *kind != '\0' && count < MOST_PARAMETERS; kind++)
        args[count++] = zero_argument(*kind);
    return count;
}

lean_call call_of(const void *entry, const export_row &row)
{
    entry_argument args[MOST_PARAMETERS];
    int count = zero_arguments(row, args);
    return lean_call_of(entry, row, args, count);
}

// The double channel set to a quiet NaN: no channel at all.
lean_call no_channel_call_of(const void *entry, const export_row &row)
{
    entry_argument args[MOST_PARAMETERS];
    int count = zero_arguments(row, args);
    args[0] = double_argument(__builtin_nan(""));
    return lean_call_of(entry, row, args, count);
}

struct reading_sample {
    int64_t wall, cpu;
    double value;
};

int run_readings(const char *name, int count)
{
    const export_row *row = export_row_named(name);
    if (row == nullptr || !reads(*row)) {
        fprintf(stderr, "%s is not a reading form\n", name);
        return 1;
    }
    void *handle = load_library();
    lean_call call = call_of(dlsym(handle, name), *row);
    // Printed only after the last reading, so that no output of ours falls
    // among the readings' system calls.
    std::vector<reading_sample> samples;
    for (int k = 0; k < count; k++) {
        int64_t wall = wall_ns(), cpu = cpu_ns();
        lean_call_repeat(&call, 1);
        cpu = cpu_ns() - cpu;
        wall = wall_ns() - wall;
        samples.push_back({wall, cpu, lean_call_answer(call, *row)});
    }
    for (const reading_sample &s : samples)
        printf("reading\t%s\t%lld\t%lld\t%.17g\n", name, static_cast<long long>(s.wall),
               static_cast<long long>(s.cpu), s.value);
    return 0;
}

// The fixed waits of one reading, made the way the library makes them.
constexpr int READING_WAITS = 3;
constexpr useconds_t READING_WAIT_US = 100 * 1000;

int run_waits(int count)
{
    std::vector<reading_sample> samples;
    for (int k = 0; k < count; k++) {
        int64_t wall = wall_ns(), cpu = cpu_ns();
        for (int w = 0; w < READING_WAITS; w++)
            usleep(READING_WAIT_US);
        cpu = cpu_ns() - cpu;
        wall = wall_ns() - wall;
        samples.push_back({wall, cpu, 0.0});
    }
    for (const reading_sample &s : samples)
        printf("reading\twaits\t%lld\t%lld\t0\n", static_cast<long long>(s.wall),
               static_cast<long long>(s.cpu));
    return 0;
}

using repeat_function = void (*)(lean_call *, uint32_t);

double ns_per_call(lean_call call, repeat_function repeat)
{
    std::vector<double> runs;
    for (int k = 0; k < TIMING_REPEATS; k++) {
        int64_t start = wall_ns();
        repeat(&call, TIMED_CALLS);
        runs.push_back(static_cast<double>(wall_ns() - start) / TIMED_CALLS);
    }
    return median(runs);
}

void count_calls(lean_call call, repeat_function repeat, const std::string &region)
{
    CALLGRIND_ZERO_STATS;
    repeat(&call, COUNTED_CALLS);
    CALLGRIND_DUMP_STATS_AT(region.c_str());
}

// Every entry point that does not read, and the no-channel path of the
// double reading forms, each beside its empty twin.
struct measured_call {
    std::string label;
    lean_call call;
    lean_call empty;
};

std::vector<measured_call> constant_calls(void *handle)
{
    std::vector<measured_call> calls;
    for (int k = 0; k < EXPORT_COUNT; k++) {
        const export_row &row = EXPORT_ROWS[k];
        const void *entry = dlsym(handle, row.name);
        lean_call empty = call_of(reinterpret_cast<const void *>(EMPTY_ROUTINES[k]), row);
        if (!reads(row))
            calls.push_back({row.name, call_of(entry, row), empty});
        else if (has_no_channel_path(row))
            calls.push_back(
                {std::string(row.name) + "(NaN)", no_channel_call_of(entry, row), empty});
    }
    return calls;
}

int run_entries(bool counted, bool hostile)
{
    void *handle = load_library();
    stay_on_this_cpu();
    repeat_function repeat = hostile ? lean_call_repeat_hostile : lean_call_repeat;
    for (const measured_call &c : constant_calls(handle)) {
        if (counted) {
            count_calls(c.call, repeat, c.label);
            count_calls(c.empty, repeat, "empty " + c.label);
        } else {
            printf("entry\t%s\t%.3f\t%.3f\n", c.label.c_str(), ns_per_call(c.call, repeat),
                   ns_per_call(c.empty, repeat));
        }
    }
    if (counted)
        printf("counted\t%u\n", COUNTED_CALLS);
    return 0;
}

int run_load(int count)
{
    std::vector<double> times;
    for (int k = 0; k < count; k++) {
        int64_t start = wall_ns();
        void *handle = load_library();
        int found = 0;
        for (int r = 0; r < EXPORT_COUNT; r++)
            found += dlsym(handle, EXPORT_ROWS[r].name) != nullptr;
        times.push_back(static_cast<double>(wall_ns() - start));
        dlclose(handle);
        if (found != EXPORT_COUNT) {
            fprintf(stderr, "only %d of %d names resolve\n", found, EXPORT_COUNT);
            return 1;
        }
    }
    printf("load\t%d\t%.0f\t%.0f\n", EXPORT_COUNT, times.empty() ? 0.0 : times[0], median(times));
    return 0;
}

int usage()
{
    fprintf(stderr, "usage: vantrel-bench reading NAME N | waits N | entries [hostile] | "
                    "entries-counted [hostile] | load N\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    require_door();
    if (argc == 4 && strcmp(argv[1], "reading") == 0)
        return run_readings(argv[2], atoi(argv[3]));
    if (argc == 3 && strcmp(argv[1], "waits") == 0)
        return run_waits(atoi(argv[2]));
    bool hostile = argc == 3 && strcmp(argv[2], "hostile") == 0;
    if ((argc == 2 || hostile) && strcmp(argv[1], "entries") == 0)
        return run_entries(false, hostile);
    if ((argc == 2 || hostile) && strcmp(argv[1], "entries-counted") == 0)
        return run_entries(true, hostile);
    if (argc == 3 && strcmp(argv[1], "load") == 0)
        return run_load(atoi(argv[2]));
    return usage();
}
