// This meter has no analog outputs and no logic lines: every operation of
// those families answers a constant, whatever it is given.
#include "channels.h"

namespace channels {

namespace {

constexpr char TITLE[] = "QDX580 en /dev/ttyS0";
// ISO-8859-1: E8 is the "e" with grave accent.
constexpr char DESCRIPTION[] =
    "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

}  // namespace

int32_t sa(int32_t, int32_t) { return NO_VALUE; }
const char *nsa() { return EMPTY_TEXT; }
double sad(int32_t, double) { return NO_VALUE_READING; }
const char *nsad(int32_t) { return EMPTY_TEXT; }
int32_t rsa(int32_t) { return NO_VALUE; }
double rsad(int32_t) { return NO_VALUE_READING; }

int32_t eb(int32_t) { return NO_VALUE; }
const char *neb(int32_t) { return EMPTY_TEXT; }
int32_t sb(int32_t, int32_t) { return NO_VALUE; }
const char *nsb(int32_t) { return EMPTY_TEXT; }
int32_t rsb(int32_t) { return 0; }

const char *titre() { return TITLE; }
const char *detail() { return DESCRIPTION; }

}  // namespace channels
