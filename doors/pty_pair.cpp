/*
 * Opens and closes a pseudo-terminal pair, with -1 marking a side that is not open. A step that
 * fails goes through one helper that closes whatever was opened before it.
 */
#include "pty_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool fail(pty_pair *pair, std::string *why, const char *what)
{
    *why = std::string(what) + ": " + strerror(errno);
    // Comes after the message is built, since closing may change errno.
    close_pty_pair(pair);
    return false;
}

}  // namespace

bool open_pty_pair(pty_pair *pair, bool open_slave, std::string *why)
{
    pair->master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair->master_fd < 0)
        return fail(pair, why, "posix_openpt");
    if (grantpt(pair->master_fd) != 0 || unlockpt(pair->master_fd) != 0)
        return fail(pair, why, "grantpt/unlockpt");
    const char *slave = ptsname(pair->master_fd);
    if (slave == nullptr)
        return fail(pair, why, "ptsname");
    // Copied at once, because ptsname may reuse its buffer on the next call.
    pair->slave_path = slave;
    if (open_slave) {
        pair->slave_fd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pair->slave_fd < 0)
            return fail(pair, why, "open pseudo-terminal slave");
    }
    return true;
}

void close_pty_pair(pty_pair *pair)
{
    if (pair->slave_fd >= 0)
        close(pair->slave_fd);
    if (pair->master_fd >= 0)
        close(pair->master_fd);
    // Back at -1, a second close does nothing and cannot hit a reused descriptor number.
    pair->slave_fd = -1;
    pair->master_fd = -1;
}
