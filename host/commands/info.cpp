// info: the driver's identity and its channels' names; no reading.
#include "commands/command.h"
#include "display.h"

#include "util/meter_facts.h"

#include <cstdio>

namespace {

// The command has no options of its own; the row below still names a function for them.
void add_options(CLI::App &) {}

int run(const invocation &call)
{
    // Used without a null check: run counts on needs::library in its command row for lib to be
    // set.
    const driver &lib = *call.lib;
    printf("library:     %s\n", lib.path.c_str());
    printf("title:       %s\n", name_text(lib, "titre", 0).c_str());
    printf("description: %s\n", name_text(lib, "detail", 0).c_str());
    // The widths 8 and 12 are repeated in the loop's rows; change both together or the columns no
    // longer line up.
    printf("channels:    %-8s %-12s %s\n", "channel", "real (nead)", "scaled (nea)");
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        printf("             %-8d %s %s\n", channel, padded(name_text(lib, "nead", channel), 12).c_str(),
               name_text(lib, "nea", channel).c_str());
    return 0;
}

}  // namespace

extern const command_row info_command = {"info", "driver identity and channel names", add_options,
                                         needs::library, run};
