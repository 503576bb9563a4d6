// Smoke: the library loads, ead answers through the native convention.
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

TEST(Smoke, EadReadsChannelZero)
{
    fake::reset();
    fake::script_bytes("pH  7.012 \r\n");
    host_call c = call_builder("ead").eax(0).run();
    EXPECT_EQ(c.bytes_removed, 0);
    EXPECT_EQ(host_call_x87_depth(c), 1);
    EXPECT_TRUE(host_call_kept_registers(c));
    EXPECT_EQ(host_call_st0(c), 7.012);
    EXPECT_EQ(fake::open_count(), 0);
}
