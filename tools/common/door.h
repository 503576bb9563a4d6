// The doors through which a test may let the library read: the fake-line
// interposer, or a private mount namespace in which a pseudo-terminal stands
// over /dev/ttyS0. Nothing reads without one of them.
#pragma once

// Names the door in place, or stops the process before any library code
// runs when there is none.
const char *require_door();
