// The driver's identity texts, as hosts show them: fixed bytes in ISO-8859-1,
// written out whole and not put together from the device path.
#include "channels/channels.h"

namespace channels {

namespace {

constexpr char TITLE[] = "QDX580 en /dev/ttyS0";
// ISO-8859-1: E8 is the "e" with grave accent.
constexpr char DESCRIPTION[] =
    "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

}  // namespace

const char *titre() { return TITLE; }
const char *detail() { return DESCRIPTION; }

}  // namespace channels
