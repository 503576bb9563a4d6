/*
 * Scripts the preloaded fake line with the simulated meter's reply for a channel, at the time
 * elapsed since the first request. Without the interposer nothing happens.
 */
#include "fake_meter.h"

#include "meter_sim/meter_model.h"
#include "meter_sim/reply.h"

#include <dlfcn.h>
#include <stddef.h>
#include <time.h>

namespace {

using script_bytes_function = void (*)(const void *, size_t);

script_bytes_function script_bytes()
{
    // Searches the symbols already loaded into the process, so the host need not link to the
    // interposer; null means it is absent.
    return reinterpret_cast<script_bytes_function>(dlsym(RTLD_DEFAULT, "fakeline_script_bytes"));
}

double seconds_since_first_use()
{
    static timespec start = [] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s is 1 - 0.8 = 0.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Indexed by channel number, so the order matters.
constexpr quantity CHANNEL_QUANTITIES[] = {quantity::ph, quantity::millivolts, quantity::celsius};

}  // namespace

bool fake_line_loaded()
{
    return script_bytes() != nullptr;
}

void script_fake_reply(int32_t channel)
{
    if (channel < 0 || channel > 2 || !fake_line_loaded())
        return;
    // Static, so the noise runs on from reply to reply instead of starting again.
    static std::mt19937 noise;
    titration_setup setup;
    setup.seconds_to_equivalence = 8.0;
    meter_values values = model_values(setup, seconds_since_first_use(), 0.0);
    std::string reply = reply_for(CHANNEL_QUANTITIES[channel], values, meter_mode::model, noise);
    script_bytes()(reply.data(), reply.size());
}
