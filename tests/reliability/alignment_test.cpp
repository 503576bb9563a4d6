// Hosts written in other languages keep the stack aligned to 4 bytes only:
// every entry point must work at each of the four 4-byte alignments. On
// x86-64 the convention fixes the alignment, and every test calls so.
#include "support/entry_table.h"

#include <gtest/gtest.h>

#include <set>

#if defined(__i386__)
namespace {

constexpr uint32_t ALIGNMENTS[] = {0, 4, 8, 12};

TEST(StackAlignment, EveryEntryPointAtEveryFourByteAlignment)
{
    for (const entry_row &e : ENTRY_ROWS) {
        std::set<uint32_t> entry_alignments;
        for (uint32_t misalign : ALIGNMENTS) {
            SCOPED_TRACE(misalign);
            host_setting state;
            state.misalign = misalign;
            host_call c = call_entry_row(e, state);
            entry_alignments.insert(c.entry_esp % 16);
            expect_entry_row(e, state, c);
        }
        // The entry point really saw all four alignments.
        EXPECT_EQ(entry_alignments.size(), 4u) << e.name;
    }
}

}  // namespace
#endif
