// parse_decimal on the fields a reading cuts out of typical replies.
//
//   vantrel-bench-parse time      nanoseconds per call of each field
//   vantrel-bench-parse counted   the same calls in regions for callgrind
#include "bench_clock.h"
#include "channels/channels.h"

#include <stdio.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <vector>

namespace {

struct field_case {
    const char *label;
    const char *text;
};

// As cut at positions 5 onwards of a reply: full-width readings of each
// channel, a leading space, and the two ways a field fails.
constexpr field_case FIELDS[] = {
    {"pH", "7.012"},        {"pH, leading space", " 6.98"}, {"mV", "-123"},
    {"degC", "25"},         {"exponent", "1E-3"},           {"short reply", "7.0x "},
    {"no reply", "     "},
};

constexpr int TIMING_REPEATS = 9;
constexpr int TIMED_CALLS = 1000000;
constexpr int COUNTED_CALLS = 1000;

// Every call is made for real: the text's address is not known to the
// compiler at the call.
void parse_repeatedly(const unsigned char *volatile *text, int32_t length, int calls)
{
    double value;
    for (int k = 0; k < calls; k++)
        channels::parse_decimal(*text, length, &value);
}

double ns_per_call(const unsigned char *text, int32_t length)
{
    const unsigned char *volatile held = text;
    std::vector<double> runs;
    for (int k = 0; k < TIMING_REPEATS; k++) {
        int64_t start = wall_ns();
        parse_repeatedly(&held, length, TIMED_CALLS);
        runs.push_back(static_cast<double>(wall_ns() - start) / TIMED_CALLS);
    }
    return median(runs);
}

}  // namespace

int main(int argc, char **argv)
{
    bool counted = argc == 2 && strcmp(argv[1], "counted") == 0;
    if (!counted && !(argc == 2 && strcmp(argv[1], "time") == 0)) {
        fprintf(stderr, "usage: vantrel-bench-parse time | counted\n");
        return 2;
    }
    stay_on_this_cpu();
    for (const field_case &f : FIELDS) {
        const unsigned char *text = reinterpret_cast<const unsigned char *>(f.text);
        int32_t length = static_cast<int32_t>(strlen(f.text));
        double value = 0.0;
        bool ok = channels::parse_decimal(text, length, &value);
        if (counted) {
            const unsigned char *volatile held = text;
            CALLGRIND_ZERO_STATS;
            parse_repeatedly(&held, length, COUNTED_CALLS);
            CALLGRIND_DUMP_STATS_AT(f.label);
        } else {
            printf("parse\t%s\t%s\t%s\t%.17g\t%.3f\n", f.label, f.text, ok ? "ok" : "fails", value,
                   ns_per_call(text, length));
        }
    }
    if (counted)
        printf("counted\t%d\n", COUNTED_CALLS);
    return 0;
}
