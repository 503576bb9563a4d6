// The serial line to the meter: open and configure, send, capture one reply,
// close. The line knows bytes only; commands and fields belong to the caller.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// The reply as captured: exactly 16 single-byte characters, any byte value.
// Right after the last received byte stands the letter "x" when fewer than
// 15 arrived; position 16 is always a space.
struct reply_text {
    unsigned char chars[16];
};

// The reply as the line lays out what one read returned: at most 15 of the
// received bytes, the filler "x" right after them when fewer than 15 came,
// spaces up to position 16. count is what read answered (-1: it failed,
// which counts as nothing). No I/O: the probe lays out what it received the
// same way.
reply_text lay_out_reply(const unsigned char *received, ssize_t count);

// Opens the path read-write and non-blocking, makes the line raw at 9600 baud
// and records the descriptor in port_fd. Answers port_fd (-1 when open failed).
int32_t port_open(const char *path);

// Writes the given bytes to port_fd, one write call per byte.
void port_send(const unsigned char *bytes, int32_t length);

// Waits 100 ms, reads once from port_fd and lays the bytes out (lay_out_reply).
reply_text port_read_reply();

// Closes the descriptor given; port_fd keeps its value.
void port_close(int32_t fd);
