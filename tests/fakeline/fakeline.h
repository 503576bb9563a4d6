// The fake line: an LD_PRELOAD interposer that catches "/dev/ttyS0" before
// the C library's open, so that no test ever reaches the machine's real
// serial port. Calls on any other path or descriptor go to the C library.
//
// The fake line answers each read from a script, fails on request, logs
// every call with its arguments, and lets usleep return at once while
// recording what was asked. With FAKELINE_METER="PH,MV,CELSIUS" in the
// environment it plays the meter instead of a script: each command is
// answered with its channel's value, as the meter words it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <termios.h>

extern "C" {

enum fakeline_kind {
    FAKE_OPEN,
    FAKE_TCGETATTR,
    FAKE_CFMAKERAW,
    FAKE_CFSETOSPEED,
    FAKE_CFSETISPEED,
    FAKE_TCSETATTR,
    FAKE_WRITE,
    FAKE_USLEEP,
    FAKE_READ,
    FAKE_CLOSE,
};

struct fakeline_call {
    fakeline_kind kind;
    int fd;             // descriptor used (or returned, for FAKE_OPEN)
    long argument;      // open: flags; write: the byte; read/write: count in `count`;
                        // usleep: microseconds; tcsetattr: action; cfset*: speed
    long count;         // read/write: byte count asked
    long result;        // what the call answered
    char path[32];      // open: the path (truncated)
};

// Back to a working line with an empty script and an empty log.
void fakeline_reset(void);

// True while the interposer is loaded: one of the two doors of the tests.
int fakeline_active(void);

// Faults of the line.
void fakeline_fail_open(int error);               // 0: open works
void fakeline_fail_tcgetattr(int fail);
void fakeline_fail_writes(int error);             // 0: writes work; else -1 with errno
void fakeline_real_sleep(int on);                 // usleep sleeps for real (for signal tests)

// Script of what the next reads answer, in order. A read with no scripted
// answer left finds nothing waiting (-1, EAGAIN).
void fakeline_script_bytes(const void *bytes, size_t length);
void fakeline_script_error(int error);            // read answers -1 with errno
void fakeline_script_eof(void);                   // read answers 0

// The log of calls since the last reset.
size_t fakeline_call_count(void);
const fakeline_call *fakeline_call_at(size_t index);

// The settings record passed to the latest tcsetattr on the fake line.
const struct termios *fakeline_last_settings(void);

// Descriptors of the fake line that are open now.
int fakeline_open_count(void);

}
