// When the fake-line interposer is preloaded (the demo's fallback where no
// namespace can be had), the host scripts it before each reading with the
// reply the simulated meter would give, from the same model.
#pragma once

#include <stdint.h>

// Whether the interposer is in place; from then on script_fake_reply works.
bool fake_line_loaded();
void script_fake_reply(int32_t channel);
