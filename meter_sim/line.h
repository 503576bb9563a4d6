// The simulated meter's side of the line: a pseudo-terminal whose master the
// meter serves and whose slave a host opens as its serial port.
#pragma once

#include <string>
#include <termios.h>

struct meter_line {
    int master_fd = -1;
    // Held open by the meter for its whole life, so that the line keeps the
    // settings a host gave it and the master never reads a hang-up between
    // two hosts' transactions.
    int slave_fd = -1;
    std::string slave_path;
};

// Opens the pair. Answers false with the reason in *why.
bool open_meter_line(meter_line *line, std::string *why);

// The line's present settings, as the host left them.
bool line_settings(const meter_line &line, termios *settings);

// Whether the settings are what a host must set: raw as cfmakeraw makes it,
// 8 data bits, no parity, 9600 baud both ways. Empty when they are;
// otherwise a description of every difference.
std::string settings_faults(const termios &settings);

// Time on the wire of one character under these settings: a start bit, the
// data bits, the parity bit if any, and the stop bits.
double character_seconds(const termios &settings);

// Drops what a host sent or left unread before now.
void drop_stale_input(const meter_line &line);

// Writes the bytes one at a time, each after the one before has had its time
// on the wire. Answers false when the line fails or *stop becomes true.
bool send_paced(const meter_line &line, const std::string &bytes, double seconds_per_character,
                const volatile bool *stop);

// Sleeps, waking early when *stop becomes true. Answers !*stop.
bool sleep_unless_stopped(double seconds, const volatile bool *stop);

// The same, waking early too when the host sends a byte (left unread).
bool sleep_unless_sent_to(const meter_line &line, double seconds, const volatile bool *stop);

void hang_up(meter_line *line);
