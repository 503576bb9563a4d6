// Exit codes of the commands that work on a serial device given with
// --port (the doors and probe). probe ends with the first problem found,
// in the order of these codes; the doors stop with the first three.
#pragma once

constexpr int EXIT_PORT_OK = 0;            // probe: every channel gives a usable value
constexpr int EXIT_PORT_NO_DEVICE = 10;    // no such file
constexpr int EXIT_PORT_NO_PERMISSION = 11;  // no read-write permission on the device
constexpr int EXIT_PORT_NOT_SERIAL = 12;   // not a character device, not a terminal
constexpr int EXIT_PORT_BUSY = 13;         // probe: open in another program (a warning)
constexpr int EXIT_PORT_SILENT = 14;       // probe: nothing came back
constexpr int EXIT_PORT_LATE = 15;         // probe: the reply came after the driver's read
constexpr int EXIT_PORT_UNUSABLE = 16;     // probe: replies the driver cannot convert

// No private mount namespace could be made, so no door: the host
// program's own code for a missing door to a meter line.
constexpr int EXIT_PORT_NO_DOOR = 2;

// run and simulate pass on the exit status of their command; as a shell
// does, 127 when there is no such command and 126 when it cannot be run.
constexpr int EXIT_COMMAND_NOT_FOUND = 127;
constexpr int EXIT_COMMAND_NOT_RUNNABLE = 126;
