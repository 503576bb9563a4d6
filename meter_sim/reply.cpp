/*
 * Turns a quantity and a set of meter values into the bytes the simulated meter sends.
 * command_quantity maps the command text to a quantity, and reply_for picks that quantity's
 * layout, fills its field through format_field or with random characters, and puts the frame and
 * line end around it. The mode bends the result at different stages, so the order of steps in
 * reply_for matters.
 */
#include "reply.h"

#include <cstdio>

namespace {

struct reply_layout {
    const char *tag;   // positions 1 to 4
    int width;         // the field, from position 5
    const char *unit;
};

// Field start and widths match the rows of channel_table in the driver, which cuts the value out
// by position; change both together.
constexpr reply_layout PH_LAYOUT = {"pH= ", 5, " pH"};
constexpr reply_layout MV_LAYOUT = {"mV= ", 4, " mV"};
constexpr reply_layout T_LAYOUT = {"t = ", 2, " C"};
constexpr char LINE_END[] = "\r\n";
constexpr int MAX_DECIMALS = 3;
// A partial reply breaks off inside the field of every channel, after its
// first character.
constexpr size_t PARTIAL_FIELD_BYTES = 1;
constexpr char LONG_TRAILER[] = " (status 0, electrode ok, stirrer on)";
// Garbage draws only characters that cannot make a number.
constexpr char GARBAGE_CHARACTERS[] = "#@!?~%&*/<>|abcdfghijk";

const reply_layout &layout_of(quantity asked)
{
    switch (asked) {
    case quantity::ph: return PH_LAYOUT;
    case quantity::millivolts: return MV_LAYOUT;
    default: return T_LAYOUT;
    }
}

double value_of(quantity asked, const meter_values &values)
{
    switch (asked) {
    case quantity::ph: return values.ph;
    case quantity::millivolts: return values.millivolts;
    default: return values.celsius;
    }
}

std::string garbage_field(int width, std::mt19937 &noise)
{
    // The bounds are inclusive and sizeof counts the closing NUL, so the last index is size minus
    // 2.
    std::uniform_int_distribution<size_t> pick(0, sizeof GARBAGE_CHARACTERS - 2);
    std::string field;
    for (int i = 0; i < width; i++)
        field += GARBAGE_CHARACTERS[pick(noise)];
    return field;
}

}  // namespace

quantity command_quantity(const std::string &command)
{
    if (command == "?RD pH")
        return quantity::ph;
    if (command == "?RD mV")
        return quantity::millivolts;
    if (command == "?RD t")
        return quantity::celsius;
    return quantity::unknown;
}

std::string format_field(double value, int width, char separator)
{
    char text[64];
    // Shorter texts are padded to the width, so a length can only equal or exceed it. At width 4,
    // -123.4 gives 8, 6 and 6 characters, then "-123" fits.
    for (int decimals = MAX_DECIMALS; decimals >= 0; decimals--) {
        int length = snprintf(text, sizeof text, "%*.*f", width, decimals, value);
        if (length == width) {
            std::string field(text);
            size_t point = field.find('.');
            if (point != std::string::npos)
                field[point] = separator;
            return field;
        }
    }
    return std::string(static_cast<size_t>(width), '*');
}

std::string reply_for(quantity asked, const meter_values &values, meter_mode mode, std::mt19937 &noise,
                      const reply_frame &frame)
{
    // Leaves before any draw from noise, so a silent meter does not advance the generator.
    if (asked == quantity::unknown || mode == meter_mode::silent || mode == meter_mode::hangup)
        return "";
    // A meter stuck on one channel answers every command as the pH one.
    if (mode == meter_mode::ph_only)
        asked = quantity::ph;
    const reply_layout &layout = layout_of(asked);
    std::string field = mode == meter_mode::garbage
                            ? garbage_field(layout.width, noise)
                            : format_field(value_of(asked, values), layout.width,
                                           mode == meter_mode::comma ? ',' : '.');
    std::string before = layout.tag, after = layout.unit;
    if (frame.kind == frame_kind::none) {
        // Blanks as long as the tag keep the field at position 5.
        before.assign(before.size(), ' ');
        after.clear();
    } else if (frame.kind == frame_kind::given) {
        before = frame.prefix;
        after = frame.suffix;
    }
    std::string reply = before + field + after;
    if (mode == meter_mode::long_reply)
        reply += LONG_TRAILER;
    reply += LINE_END;
    // Cuts last, dropping unit and line end too: "pH= 7.012 pH" becomes "pH= 7".
    if (mode == meter_mode::partial)
        reply.resize(before.size() + PARTIAL_FIELD_BYTES);
    return reply;
}
