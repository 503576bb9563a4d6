// The name of a running program, for the sentences that say what holds a
// file or the meter.
#pragma once

#include <string>
#include <sys/types.h>

// The program's name from /proc/PID/comm; empty when that cannot be read
// (the process is gone, or hidden from us), so that each sentence says
// what fits it instead.
std::string process_name(pid_t pid);
