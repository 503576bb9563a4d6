// A fresh pseudo-terminal pair: the master for whoever plays the meter, the
// slave for whatever stands where the library opens its line.
#pragma once

#include <string>
#include <sys/sysmacros.h>
#include <sys/types.h>

// Unix98 pseudo-terminal slaves have majors 136 to 143.
constexpr unsigned int PTY_SLAVE_MAJOR_FIRST = 136;
constexpr unsigned int PTY_SLAVE_MAJOR_LAST = 143;

// Whether a character device number is a pseudo-terminal slave's.
inline bool is_pty_slave_device(dev_t device)
{
    return major(device) >= PTY_SLAVE_MAJOR_FIRST && major(device) <= PTY_SLAVE_MAJOR_LAST;
}

struct pty_pair {
    int master_fd = -1;
    int slave_fd = -1;  // open only when asked for
    std::string slave_path;
};

// Opens the master (no controlling terminal, close-on-exec), unlocks the
// slave and, when open_slave, opens it too. On failure answers false with
// the reason in *why and leaves nothing open.
bool open_pty_pair(pty_pair *pair, bool open_slave, std::string *why);

// Closes whichever sides are open.
void close_pty_pair(pty_pair *pair);
