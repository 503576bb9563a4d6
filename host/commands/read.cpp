// read: one reading of each channel asked for, in one or every calling form.
#include "cli.h"
#include "commands/command.h"
#include "display.h"
#include "recording/records.h"

#include "util/exit_codes.h"

#include <cmath>
#include <cstdio>

namespace {

// Prints a table with a row for each channel and a column for each calling form, so that the forms
// can be compared on the same channel. The option variables are filled while the command line is
// parsed; run turns their words into lists through chosen_forms and chosen_channels. The store is
// opened first, if it is needed, then the turn on the line is taken, and only then is anything
// read or printed. A table without a single value ends the command before the calibrated line.
std::string channel_choice = "all";
std::string form_choice = "native";
record_options records;  // --db and --bench with --calibrated

void add_options(CLI::App &command)
{
    takes_word(command.add_option("-c,--channel", channel_choice, "0 pH, 1 mV, 2 temperature, or all")
                   ->capture_default_str(),
               "CHANNEL", {"0", "1", "2", "all"});
    takes_word(command.add_option("-f,--form", form_choice, "native, std, double, pointer, or all side by side")
                   ->capture_default_str(),
               "FORM", {"native", "std", "double", "pointer", "all"});
    add_db_option(&command, &records);
    add_bench_option(&command, &records);
    add_calibrated_options(&command, &records);
}

// The word is matched against reading_form_name, so the words --form accepts must stay the same as
// those names.
std::vector<reading_form> chosen_forms()
{
    if (form_choice == "all")
        return {reading_form::native, reading_form::std, reading_form::real, reading_form::pointer};
    for (reading_form form : {reading_form::native, reading_form::std, reading_form::real, reading_form::pointer})
        if (form_choice == reading_form_name(form))
            return {form};
    // Reached only by a word that no form is named by; run would then print rows without value
    // columns and end with EXIT_NO_VALUE.
    return {};
}

std::vector<int32_t> chosen_channels()
{
    if (channel_choice == "all")
        return {0, 1, 2};
    // std::stol throws on text that is not a number; "all" is handled above, and --channel admits
    // only 0, 1 and 2 besides.
    return {static_cast<int32_t>(std::stol(channel_choice))};
}

// With --calibrated, a line more: the pH from a reading of the potential
// and one of the temperature, with the calibration said above it.
void read_calibrated(const driver &lib, const recording &record)
{
    sample s;
    // The channel number is also the index into readings; index 0, the meter's own pH, stays
    // unread, since the pH here comes from the other two.
    for (int32_t channel : {1, 2}) {
        s.readings[channel].value = read_channel(lib, reading_form::native, channel);
        s.readings[channel].seconds = 0;
    }
    double ph = calibrated_ph_of(record, s);
    char shown[32] = "no value";
    if (!std::isnan(ph))
        snprintf(shown, sizeof shown, "%.3f", ph);
    printf("%-8s %-8s %12s  (from %s mV at %s °C)\n", "pH", "calib.", shown,
           show_reading(s.readings[1].value).c_str(), show_reading(s.readings[2].value).c_str());
}

int run(const invocation &call)
{
    const driver &lib = *call.lib;
    // The store only for its calibration: read records nothing.
    recording record;
    if (records.calibrated)
        if (int code = open_recording(records, false, &record); code != EXIT_DONE)
            return code;
    std::vector<reading_form> forms = chosen_forms();
    line_turn whole;  // the table is one turn on the line, and shows once it is ours
    std::string busy;
    // The code starts as EXIT_METER_BUSY, and take can replace it through the pointer.
    if (int code = EXIT_METER_BUSY; !whole.take(&busy, &code))
        return refuse(busy, code);
    printf("%-8s %-8s", "channel", "name");
    for (reading_form form : forms)
        printf(" %12s", reading_form_name(form));
    printf("\n");
    bool any_value = false;
    for (int32_t channel : chosen_channels()) {
        printf("%-8d %s", channel, padded(name_text(lib, "nead", channel), 8).c_str());
        for (reading_form form : forms) {
            double value = read_channel(lib, form, channel);
            // One value anywhere is enough: with three channels in four forms, eleven empty cells
            // of twelve still count as success.
            any_value = any_value || value != VANTREL_NO_VALUE;
            printf(" %12s", show_reading(value).c_str());
        }
        printf("\n");
        // Shows each row as soon as it is complete, also through a pipe, where output would
        // otherwise be held back.
        fflush(stdout);
    }
    if (!any_value) {
        fflush(stdout);
        fprintf(stderr, "vantrel: not a single reading gave a value: is the meter connected and switched on?\n");
        return EXIT_NO_VALUE;
    }
    if (records.calibrated)
        read_calibrated(lib, record);
    return EXIT_DONE;
}

}  // namespace

extern const command_row read_command = {"read", "read channels in one or every calling form", add_options,
                                         needs::meter, run};
