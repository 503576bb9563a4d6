/*
 * Settles whether a reading may go ahead by looking at what the running process would really open,
 * and stops the process when no door stands. The loaded symbols are tried first, then the device
 * node. Nothing is remembered, so each call looks again.
 */
#include "door.h"

#include "pty_pair.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// The open that the library will bind to is the interposer's.
bool fake_line_in_place()
{
    void *active = dlsym(RTLD_DEFAULT, "fakeline_active");
    void *open_symbol = dlsym(RTLD_DEFAULT, "open");
    Dl_info active_info, open_info;
    if (active == nullptr || open_symbol == nullptr || dladdr(active, &active_info) == 0 ||
        dladdr(open_symbol, &open_info) == 0)
        return false;
    // Both symbols must come from one object: if another library's open is found first, the file
    // names differ and the answer is no.
    return strcmp(active_info.dli_fname, open_info.dli_fname) == 0;
}

namespace {

// /dev/ttyS0 is the very pseudo-terminal named by VANTREL_PTY, checked by
// device number, and a pseudo-terminal slave.
bool pty_in_place()
{
    const char *pty = getenv("VANTREL_PTY");
    struct stat serial, slave;
    if (pty == nullptr || stat("/dev/ttyS0", &serial) != 0 || stat(pty, &slave) != 0)
        return false;
    // Equal device numbers alone would also hold if VANTREL_PTY named /dev/ttyS0 itself; the slave
    // check turns that case away.
    return S_ISCHR(serial.st_mode) && serial.st_rdev == slave.st_rdev &&
           is_pty_slave_device(serial.st_rdev);
}

}  // namespace

const char *door_in_place()
{
    if (fake_line_in_place())
        return "fake line";
    if (pty_in_place())
        return "pseudo-terminal over /dev/ttyS0";
    return nullptr;
}

const char *require_door()
{
    if (const char *door = door_in_place())
        return door;
    fprintf(stderr,
            "refusing to read: neither the fake line (LD_PRELOAD) nor a private\n"
            "pseudo-terminal over /dev/ttyS0 is in place, and the real port is\n"
            "this machine's console\n");
    exit(NO_DOOR_EXIT);
}
