// The doors through which a test may let the library read: the fake-line
// interposer, or a private mount namespace in which a pseudo-terminal stands
// over /dev/ttyS0. Nothing reads without one of them.
#pragma once

#include "util/exit_codes.h"

// The exit code of a process stopped for want of a door.
constexpr int NO_DOOR_EXIT = EXIT_NO_DOOR;

// Names the door in place, or answers null when there is none.
const char *door_in_place();

// Whether the fake-line interposer is what the library's open binds to:
// then no reading reaches a device.
bool fake_line_in_place();

// Names the door in place, or stops the process with NO_DOOR_EXIT before
// any library code runs when there is none.
const char *require_door();
