// This meter has no analog outputs and no logic lines: every operation of
// those families answers a constant, whatever it is given: its number in
// answers.h, which the entry glue hands back too.
#include "channels/channels.h"

namespace channels {

// What the glue relies on when it hands these answers back itself.
constexpr bool fits_16_bits(int32_t answer) { return answer >= -32768 && answer <= 32767; }
static_assert(fits_16_bits(ANSWER_sad) && fits_16_bits(ANSWER_rsad) && fits_16_bits(ANSWER_eb) &&
                  fits_16_bits(ANSWER_sb) && fits_16_bits(ANSWER_rsb),
              "the glue loads these answers as 16-bit integers");

int32_t sa(int32_t, int32_t) { return ANSWER_sa; }
// nsa alone of the name operations takes no channel: hosts call it so, and
// its stdcall form removes nothing from the stack.
const char *nsa() { return EMPTY_TEXT; }
double sad(int32_t, double) { return ANSWER_sad; }
const char *nsad(int32_t) { return EMPTY_TEXT; }
int32_t rsa(int32_t) { return ANSWER_rsa; }
double rsad(int32_t) { return ANSWER_rsad; }

int32_t eb(int32_t) { return ANSWER_eb; }
const char *neb(int32_t) { return EMPTY_TEXT; }
int32_t sb(int32_t, int32_t) { return ANSWER_sb; }
const char *nsb(int32_t) { return EMPTY_TEXT; }
int32_t rsb(int32_t) { return ANSWER_rsb; }

}  // namespace channels
