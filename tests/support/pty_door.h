// The second door: this process moves into a private mount namespace in
// which a fresh pseudo-terminal's slave is bind-mounted over /dev/ttyS0.
// The library then opens the pty, never the machine's console; the test
// holds the master side and plays the meter.
#pragma once

#include <string>

struct pty_door {
    int master_fd = -1;
    std::string slave_path;
};

// Creates the pty, enters the namespace (a user namespace too when not
// root), mounts the slave over /dev/ttyS0 and checks the device numbers.
// On any failure answers false with the reason in *why, and /dev/ttyS0 is
// left alone. Call it before the library is loaded and before any thread
// starts.
bool enter_pty_door(pty_door *door, std::string *why);
