// The second door: this process moves into a private mount namespace in
// which a device (in the tests a fresh pseudo-terminal's slave) is
// bind-mounted over /dev/ttyS0. The library then opens that device, never
// the machine's console.
#pragma once

#include <string>
#include <sys/stat.h>

struct pty_door {
    int master_fd = -1;
    std::string slave_path;
};

// Enters a private mount namespace (a user namespace too when not root, for
// the mount only), opens the device there, compares it with CHECKED (its
// stat when the caller checked it; null: a stat taken here first), and
// bind-mounts that open file over /dev/ttyS0; then checks that /dev/ttyS0 is
// that very node. Where there is no /dev/ttyS0, the namespace gets a /dev of
// its own holding the system's entries and the device at ttyS0. FOLLOWING
// (a door that follows a name as its device comes and goes): /dev/null is
// stood there first, beneath the device, for take_device_away. On any
// failure answers false with the reason in *why; /dev/ttyS0 outside the
// namespace is never touched. Call it before the library is loaded and
// before any thread starts.
bool mount_over_serial(const std::string &device, const struct stat *checked, std::string *why,
                       bool following = false);

// In a namespace mount_over_serial made FOLLOWING (this process, or a child
// of it that has executed nothing since), with the device stood there:
// takes it away, so that /dev/null shows at /dev/ttyS0 (checked; else it is
// covered with /dev/null again and false answered). A device that is gone
// cannot be mounted over, so it is taken away, never covered.
bool take_device_away(std::string *why);
// Then stands another device over /dev/ttyS0, checked as mount_over_serial
// checks it.
bool restand_over_serial(const std::string &device, const struct stat &checked, std::string *why);

// Whether two stats are of one and the same node (the device, its inode
// and its kind).
bool same_node(const struct stat &a, const struct stat &b);

// Whether this process can make the namespaces that mount_over_serial
// needs, tried in a short-lived child so that nothing changes here. Answers
// false with the system's reason in *why when it refuses (a normal user
// where user namespaces are disabled or used up).
bool serial_door_possible(std::string *why);

// Whether the path names a pseudo-terminal slave (after symlinks).
bool is_pty_slave_path(const std::string &path);

// Creates a pseudo-terminal, stands its slave over /dev/ttyS0 as above,
// checks that /dev/ttyS0 is a pty slave, and publishes the slave's path in
// VANTREL_PTY for the door check. The caller holds the master side and
// plays the meter.
bool enter_pty_door(pty_door *door, std::string *why);
