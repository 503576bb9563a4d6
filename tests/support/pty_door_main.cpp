// Main of the test programs that are their own meter (pty_door_main.h).
// Where no door can be made (no user namespaces) the program ends with 77,
// which a test that may be skipped there names as its skip code.
#include "support/pty_door_main.h"

#include "doors/door.h"

#include <gtest/gtest.h>
#include <stdio.h>

pty_door test_door;

int main(int argc, char **argv)
{
    std::string why;
    if (!enter_pty_door(&test_door, &why)) {
        fprintf(stderr, "no pseudo-terminal door: %s\n", why.c_str());
        return 77;
    }
    require_door();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
