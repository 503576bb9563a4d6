// Ten thousand readings in one process: the library leaks no descriptor,
// its memory does not grow, and the answers stay the same.
#include "open_descriptors.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>

namespace {

constexpr int READINGS = 10000;
constexpr int WARM_UP_READINGS = 1000;

long anonymous_resident_kilobytes()
{
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "RssAnon: %ld kB", &kilobytes) == 1)
            break;
    fclose(status);
    return kilobytes;
}

// Where the answer comes back: a double or a single in the floating-point
// result register, an integer, or a cell.
enum class answer_place { REAL, SINGLE, INTEGER, CELL };

struct soak_reading {
    std::string reply;
    answer_place place;
    host_call (*call)();
};

// Different channels, replies and forms, so that every path of a reading
// repeats: success, failed conversion, nothing received, no channel.
const soak_reading ROUND[] = {
    {"pH  7.012 \r\n", answer_place::REAL, [] { return call_builder("ead").arg(0).run(); }},
    {"mV  -123 \r\n", answer_place::INTEGER, [] { return call_builder("ea").arg(1).run(); }},
    {"t   25.0\r\n", answer_place::SINGLE, [] { return call_builder("stdeas").arg(2).run(); }},
    {"pH  7.01x\r\n", answer_place::REAL,
     [] { return call_builder("eadouble").arg(0.0).run(); }},
    {"", answer_place::CELL, [] { return call_builder("peaD").arg(0).run(); }},
    {std::string("1E3\0", 4), answer_place::REAL,
     [] { return call_builder("stdead").arg(9).run(); }},
};

// The answer as raw bits.
uint64_t read_once(const soak_reading &r)
{
    fake::reset();
    if (!r.reply.empty())
        fake::script_bytes(r.reply);  // copied into the fake line's static storage
    host_call c = r.call();
    switch (r.place) {
    case answer_place::INTEGER:
        return static_cast<uint32_t>(result_int(c));
    case answer_place::CELL:
        return bits_of(*result_cell(c));
    case answer_place::SINGLE:
        return bits_of(host_call_single(c));
    default:
        return bits_of(host_call_real(c));
    }
}

TEST(Soak, TenThousandReadings)
{
    std::vector<uint64_t> first;
    for (const soak_reading &r : ROUND)
        first.push_back(read_once(r));
    // Warm-up, so that what the test program and a sanitizer runtime touch
    // once is in place before the measurement starts.
    for (int n = 0; n < WARM_UP_READINGS; n++)
        read_once(ROUND[static_cast<size_t>(n) % first.size()]);

    // Each kind of answer really came: a reading, a scaled one, a failure.
    EXPECT_EQ(first[0], bits_of(7.012));
    EXPECT_EQ(static_cast<int32_t>(first[1]), -123);
    EXPECT_EQ(first[4], bits_of(-777.0));
    EXPECT_EQ(first[5], bits_of(1000.0));

    const std::set<int> descriptors = open_descriptors();
    const long resident = anonymous_resident_kilobytes();
    const size_t heap = mallinfo2().uordblks;
    int differing = 0;
    for (int n = 0; n < READINGS; n++) {
        size_t k = static_cast<size_t>(n) % first.size();
        if (read_once(ROUND[k]) != first[k])
            differing++;
    }
    const size_t heap_after = mallinfo2().uordblks;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(heap_after, heap);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(fake::open_count(), 0);
    // A leak of even a few bytes per reading would show as hundreds of kB.
    EXPECT_LT(anonymous_resident_kilobytes() - resident, 64);
}

}  // namespace
