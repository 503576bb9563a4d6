// info and read.
#include "commands.h"

#include <cmath>
#include <cstdio>

// Looks the entry point up by name and calls it in the convention that spec_of gives for the same
// name, with 0.0 and a null pointer as the remaining arguments. The answer is Latin-1 and is
// turned into UTF-8 for the terminal.
std::string name_text(const driver &lib, const char *entry_name, int32_t channel)
{
    const void *entry = require_entry_point(lib, entry_name);
    return latin1_to_utf8(text_answer(call_entry(entry, spec_of(entry_name), channel, 0.0, nullptr)));
}

namespace {

std::string real_name(const driver &lib, int32_t channel) { return name_text(lib, "nead", channel); }

// Pads a UTF-8 text to a width in characters, not bytes, so that columns
// stay aligned on the terminal.
std::string padded(const std::string &text, size_t width)
{
    // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the other bytes counts
    // characters: "°C" is three bytes but two characters.
    size_t characters = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            characters++;
    // A text that is already wide enough comes back whole, not cut; without this test the unsigned
    // subtraction would wrap round.
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

}  // namespace

std::string show_reading(double value)
{
    char text[64];
    // Tested before formatting, since the marker is itself a number and would print like a
    // reading.
    if (value == NO_VALUE)
        return "no value";
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

int run_info(const driver &lib)
{
    printf("library:     %s\n", lib.path.c_str());
    printf("title:       %s\n", name_text(lib, "titre", 0).c_str());
    printf("description: %s\n", name_text(lib, "detail", 0).c_str());
    printf("channels:    %-8s %-12s %s\n", "channel", "real (nead)", "scaled (nea)");
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        printf("             %-8d %s %s\n", channel, padded(real_name(lib, channel), 12).c_str(),
               name_text(lib, "nea", channel).c_str());
    return 0;
}

int run_read(const driver &lib, const std::vector<int32_t> &channels,
             const std::vector<reading_form> &forms)
{
    printf("%-8s %-8s", "channel", "name");
    for (reading_form form : forms)
        printf(" %12s", reading_form_name(form));
    printf("\n");
    for (int32_t channel : channels) {
        printf("%-8d %s", channel, padded(real_name(lib, channel), 8).c_str());
        for (reading_form form : forms)
            printf(" %12s", show_reading(read_channel(lib, form, channel)).c_str());
        printf("\n");
        // Sends each row out once its channel is read, even when stdout is a buffered pipe.
        fflush(stdout);
    }
    return 0;
}
