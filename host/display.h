// How the host program shows what the driver answers: a reading, or the
// driver's texts on a UTF-8 terminal.
#pragma once

#include "driver.h"

#include <string>

// A reading as the host shows it: the number, or "no value".
std::string show_reading(double value);
// A text entry point's answer (titre, detail, nea, nead) for a UTF-8 terminal.
std::string name_text(const driver &lib, const char *entry_name, int32_t channel);
// The line a command reads: the device of --port, else the one a door
// stands over /dev/ttyS0 ($VANTREL_DEVICE), else /dev/ttyS0 itself.
std::string line_read(const std::string &port);

// The one sentence of a refusal or a failure, "vantrel: WHY" on stderr;
// answers CODE, the exit code that goes with it.
int refuse(const std::string &why, int code);

// Pads a UTF-8 text to a width in characters, not bytes, so that columns
// stay aligned on the terminal.
std::string padded(const std::string &text, size_t width);
