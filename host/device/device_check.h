// The checks a serial device given with --port passes before any door is
// made or any byte is sent: it exists, it is a terminal, and this user may
// read and write it. A failure is told in words, with what to do.
#pragma once

#include <string>
#include <sys/types.h>
#include <sys/stat.h>

struct serial_device {
    std::string given;     // as the user wrote it
    std::string resolved;  // with every symlink resolved (/dev/serial/by-id/... to /dev/ttyUSB0)
    struct stat checked {};  // the node that passed the checks; the door mounts only this one
};

// Checks the device, printing what is wrong and what to do on standard
// error. Answers 0 when it can be used, else EXIT_PORT_NO_DEVICE,
// EXIT_PORT_NO_PERMISSION or EXIT_PORT_NOT_SERIAL.
int check_serial_device(const std::string &given, serial_device *device);

// Whether the device is the machine's own first serial port, /dev/ttyS0
// (compared by device number; /dev/ttyS0 is looked at, never opened).
bool is_first_serial_port(const serial_device &device);

// What kind of file a mode is, in words: "a folder", "a pipe", ...
const char *file_kind(mode_t mode);

// The way the device was named, for messages: "/dev/ttyUSB0", or
// "/dev/serial/by-id/usb-X (/dev/ttyUSB0)" when a link led there.
std::string device_name(const serial_device &device);
