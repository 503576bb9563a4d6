// The driver's identity texts, as hosts show them: fixed bytes in ISO-8859-1,
// written out whole and not put together from the device path.
#include "channels/channels.h"

extern "C" const char TITLE_SYMBOL[] = "QDX580 en /dev/ttyS0";
// ISO-8859-1: E8 is the "e" with grave accent.
extern "C" const char DESCRIPTION_SYMBOL[] =
    "so pour phm\xE8" "tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005";

namespace channels {

const char *titre() { return TITLE_SYMBOL; }
const char *detail() { return DESCRIPTION_SYMBOL; }

}  // namespace channels
