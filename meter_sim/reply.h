// What the simulated meter answers. A reply is a tag, the value right-aligned
// in its field, the unit and a line end:
//     "pH= 7.012 pH\r\n"   value at positions 5 to 9
//     "mV= -123 mV\r\n"    value at positions 5 to 8
//     "t = 22 C\r\n"       value at positions 5 to 6
// Other meters frame the same fields with other texts: a reply_frame puts
// none, or a prefix and suffix of one's own, around the field in place of
// the tag and the unit. The fault modes bend the reply the way faulty
// meters and lines do.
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

// What stands before and after the field: the tag and unit of each
// quantity; none (the field right-aligned from position 1, so that it
// still ends where the tag's would put it); or the same prefix and suffix
// for every quantity, the field starting right after the prefix.
enum class frame_kind { labels, none, given };

struct reply_frame {
    frame_kind kind = frame_kind::labels;
    std::string prefix;
    std::string suffix;
};

// The full reply to a command in a mode: empty when the meter keeps silent.
std::string reply_for(quantity asked, const meter_values &values, meter_mode mode, std::mt19937 &noise,
                      const reply_frame &frame = {});
