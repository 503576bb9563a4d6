// This meter has no analog outputs and no logic lines: every operation of
// those families answers a constant, whatever it is given.
#include "channels/channels.h"

namespace channels {

int32_t sa(int32_t, int32_t) { return NO_VALUE; }
// nsa alone of the name operations takes no channel: hosts call it so, and
// its stdcall form removes nothing from the stack.
const char *nsa() { return EMPTY_TEXT; }
double sad(int32_t, double) { return NO_VALUE_READING; }
const char *nsad(int32_t) { return EMPTY_TEXT; }
int32_t rsa(int32_t) { return NO_VALUE; }
double rsad(int32_t) { return NO_VALUE_READING; }

int32_t eb(int32_t) { return NO_VALUE; }
const char *neb(int32_t) { return EMPTY_TEXT; }
int32_t sb(int32_t, int32_t) { return NO_VALUE; }
const char *nsb(int32_t) { return EMPTY_TEXT; }
// 0, not NO_VALUE like its siblings: hosts have always read back this answer.
int32_t rsb(int32_t) { return 0; }

}  // namespace channels
