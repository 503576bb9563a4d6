// The door of a test program that is its own meter: pty_door_main.cpp is
// its main, which stands a pseudo-terminal over /dev/ttyS0 in a private
// mount namespace before any test runs, the library is loaded or a thread
// starts. The tests speak as the meter on the pty's master side.
#pragma once

#include "doors/pty_door.h"

extern pty_door test_door;
