// The door for a serial device of the user's choice: it stands the device
// over /dev/ttyS0 for this program (the commands that read) or another one
// (run).
#pragma once

#include <string>
#include <vector>

// read, log and check with --port DEVICE: checks the device, then moves
// this process into a private mount namespace in which DEVICE stands over
// /dev/ttyS0 (checked by device number). DEVICE being /dev/ttyS0 itself
// means the real port, without a door. Stops the program with its exit
// code on any failure; call it before the library is loaded.
void require_port_door(const std::string &device);

// run --port DEVICE -- COMMAND [ARG...]: the same door, then COMMAND in
// place of this program, as the user who started it. Answers only when the
// door or the command could not be had, with the exit code.
int run_on_port(const std::string &device, const std::vector<std::string> &command);

// Runs COMMAND in place of this program (the PATH searched); when it cannot,
// says why and exits with EXIT_COMMAND_NOT_FOUND or EXIT_COMMAND_NOT_RUNNABLE.
[[noreturn]] void exec_command(const std::vector<std::string> &command);
