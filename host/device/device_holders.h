// Other programs holding a device open, as /proc shows them, for the
// probe's warning: a modem manager or a terminal program reading the line
// takes bytes the driver waits for.
#pragma once

#include <string>
#include <vector>
#include <sys/stat.h>

struct holders {
    std::vector<std::string> of_device;     // "name (pid N)" of each live holder of this very device
    std::vector<std::string> of_look_alike; // the same number, not this device, with what it is
};

// Every other process with the device open. A process that also holds the
// master of the same pseudo-terminal is the far end of the line, not a
// competitor. Only processes this user may inspect count.
holders other_holders(const struct stat &device);
