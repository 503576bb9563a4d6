/* The i386 library's entry points as ctypes can call them.
 *
 * ctypes on i386 Linux knows one convention, cdecl: every argument on the
 * stack, removed by the caller. The native entry points take their integer
 * arguments in registers, and the stdcall ones remove their own arguments,
 * so neither may be called by ctypes directly. Each function here takes the
 * address of a native entry point, which the package finds in the library
 * it loaded, and calls it in its own convention: the types come from
 * vantrel.h, the header every host compiles against. Nothing here is linked
 * to the library, so it calls whichever libvantrel.so the package chose.
 */
#include <stdint.h>

#include "vantrel.h"

#if !defined(__i386__)
#error "only the i386 build needs these calls; on x86-64 ctypes calls the library directly"
#endif

#define CDECL_EXPORT __attribute__((visibility("default")))

/* ead: the reading, or -777.0. */
CDECL_EXPORT double vantrel_cdecl_reading(__typeof__(&ead) entry, int32_t channel)
{
    return entry(channel);
}

/* ea: the reading scaled to an integer. */
CDECL_EXPORT int32_t vantrel_cdecl_scaled(__typeof__(&ea) entry, int32_t channel)
{
    return entry(channel);
}

/* nea and nead: a channel's name. */
CDECL_EXPORT const char *vantrel_cdecl_name(__typeof__(&nead) entry, int32_t channel)
{
    return entry(channel);
}

/* titre and detail: the driver's texts. */
CDECL_EXPORT const char *vantrel_cdecl_text(__typeof__(&titre) entry)
{
    return entry();
}
