// One transaction on the meter's line at a time, across programs: an
// advisory lock file for the device, in the form Debian's serial tools use
// (the UUCP form): /run/lock/LCK..NAME, NAME the device's path below /dev
// with any further '/' as '_' (LCK..ttyUSB0, LCK..pts_3), holding the
// holder's process id right-aligned in ten characters and a newline.
//
// The file is made whole under a temporary name and linked to its name, so
// that it appears complete or not at all. The holder also keeps an flock on
// the file, so that two programs taking over one stale lock cannot both
// win. A lock is stale when nobody keeps its flock and its process is gone
// or started after the file was written (its id was given again); a stale
// file that cannot be removed (a sticky folder, another user's file) counts
// as held.
//
// Programs take turns: a program that wants the lock first leaves a ticket
// beside it, LCK..NAME.turn.T.PID (T the monotonic clock in nanoseconds,
// twenty digits, so that names sort by age), made and flocked the same way,
// and takes the lock only while no older ticket is alive. A program that
// reads back to back thus goes behind those already waiting. The Python
// package (python/src/vantrel/_lock.py) writes the same files the same way.
#pragma once

#include "util/exit_codes.h"

#include <string>
#include <sys/types.h>

// Set by every door to the device it stood over /dev/ttyS0.
constexpr char LINE_DEVICE_VARIABLE[] = "VANTREL_DEVICE";

// Where the lock files go: $VANTREL_LOCK_DIR when set (the tests' own
// folder), else /run/lock.
std::string meter_lock_folder();

// The lock file of a device: LCK.. and the device's path below /dev.
std::string meter_lock_path(const std::string &device);

// The device whose line the library reads here: the one a door stood over
// /dev/ttyS0 and named in $VANTREL_DEVICE (checked by device number, never
// opened), else /dev/ttyS0 itself.
std::string line_device();

// The program holding a lock, from /proc/PID/comm ("process PID" when
// that cannot be read).
std::string program_of(pid_t pid);

enum class lock_answer {
    taken,
    held,      // another program kept it past the timeout
    unusable,  // the lock folder cannot be used (missing, not writable)
};

// The program's exit code for an answer that is not taken.
inline int lock_exit_code(lock_answer answer)
{
    return answer == lock_answer::unusable ? EXIT_LOCK_FOLDER : EXIT_METER_BUSY;
}

class meter_lock {
public:
    meter_lock() = default;
    meter_lock(const meter_lock &) = delete;
    meter_lock &operator=(const meter_lock &) = delete;
    ~meter_lock() { release(); }

    // Takes the device's lock in its turn, sleeping while it waits, up to
    // timeout_ms in all. Unless taken, *why says in one sentence what holds
    // the meter or why the lock folder cannot be used; *holder is the
    // holding process (0 when none was seen). When it has to wait, it calls
    // on_wait once with the holder's id first (may be null).
    lock_answer take(const std::string &device, int timeout_ms, std::string *why, pid_t *holder = nullptr,
                     void (*on_wait)(const std::string &device, pid_t holder) = nullptr);

    // Removes the lock file and closes it; nothing when not held.
    void release();

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};
