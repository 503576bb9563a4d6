// Main of every test program that may read: the door is checked before any
// test, and so before the library is loaded.
#include "doors/door.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    require_door();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
