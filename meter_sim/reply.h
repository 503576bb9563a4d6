// What the simulated meter answers. A reply is a tag, the value right-aligned
// in its field, the unit and a line end:
//     "pH= 7.012 pH\r\n"   value at positions 5 to 9
//     "mV= -123 mV\r\n"    value at positions 5 to 8
//     "t = 22 C\r\n"       value at positions 5 to 6
// The fault modes bend this format the way faulty meters and lines do.
#pragma once

#include "meter_model.h"

#include <random>
#include <string>

enum class meter_mode { model, buffers, fixed, silent, late, partial, garbage, comma, long_reply, hangup, ph_only, flood };

enum class quantity { ph, millivolts, celsius, unknown };

// The quantity a command asks for ("?RD pH", "?RD mV", "?RD t", without the
// carriage return), or unknown.
quantity command_quantity(const std::string &command);

// The value written with as many decimals as fit the width, right-aligned,
// with the separator given; a value that fits in no way shows as stars, as
// an over-range display does.
std::string format_field(double value, int width, char separator);

// The full reply to a command in a mode: empty when the meter keeps silent.
std::string reply_for(quantity asked, const meter_values &values, meter_mode mode, std::mt19937 &noise);
