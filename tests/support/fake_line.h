// Control of the fake line from a test program. The interposer is only ever
// preloaded, never linked, so that a run without LD_PRELOAD has no fake line
// at all and the door check stops it; its controls are looked up at run time.
#pragma once

#include "fakeline/fakeline.h"

#include <string>
#include <vector>

namespace fake {

void reset();
void fail_open(int error);
void fail_tcgetattr(bool fail);
void fail_writes(int error);
void real_sleep(bool on);
void script_bytes(const std::string &bytes);
void script_error(int error);
void script_eof();
std::vector<fakeline_call> calls();
std::vector<fakeline_call> calls_of(fakeline_kind kind);
termios last_settings();
int open_count();

}  // namespace fake
