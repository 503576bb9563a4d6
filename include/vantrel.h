/* vantrel.h: the entry points of libvantrel.so, the driver of the QDX580
 * bench pH meter, for hosts in C and C++ on 32-bit i386 (gcc or clang).
 *
 * Channels: 0 pH, 1 electrode potential in mV, 2 temperature in degrees C.
 * VANTREL_NO_VALUE (-777) means no value. Texts are ISO-8859-1, in the
 * library's static storage; do not free or change them. One call at a
 * time: a reading takes at least 300 ms.
 *
 * Two conventions:
 *   VANTREL_NATIVE  integer and pointer arguments in EAX, EDX, ECX; doubles
 *                   on the stack; the callee removes its stack arguments.
 *                   That is gcc's and clang's regparm(3) with stdcall.
 *   VANTREL_STD     stdcall: every argument on the stack, the first at the
 *                   lowest address; the callee removes them.
 * Results come back in EAX, or in ST(0) for double and float.
 *
 * One form cannot be declared as it is documented: the native two-double
 * forms (sadouble, sbdouble) take the channel first and the value second,
 * but with the value nearest the return address. C pushes the first
 * parameter nearest the return address, so here they are declared with the
 * doubles in reverse order: sadouble(value, channel).
 *
 * Hosts built with -msseregparm or another ABI-changing option must not
 * include this header.
 */
#ifndef VANTREL_H
#define VANTREL_H

#include <stdint.h>

#if !defined(__i386__)
#error "libvantrel.so is a 32-bit i386 library: build the host with -m32"
#endif

#define VANTREL_NATIVE __attribute__((regparm(3), stdcall))
#define VANTREL_STD __attribute__((stdcall))
#define VANTREL_NO_VALUE (-777)

#ifdef __cplusplus
extern "C" {
#endif

/* Native convention: the seventeen operations. */
int32_t VANTREL_NATIVE ea(int32_t channel);            /* reading x scale */
const char *VANTREL_NATIVE nea(int32_t channel);
double VANTREL_NATIVE ead(int32_t channel);            /* the reading */
const char *VANTREL_NATIVE nead(int32_t channel);
int32_t VANTREL_NATIVE sa(int32_t channel, int32_t value);
const char *VANTREL_NATIVE nsa(void);
double VANTREL_NATIVE sad(int32_t channel, double value);
const char *VANTREL_NATIVE nsad(int32_t channel);
int32_t VANTREL_NATIVE rsa(int32_t channel);
double VANTREL_NATIVE rsad(int32_t channel);
int32_t VANTREL_NATIVE eb(int32_t channel);
const char *VANTREL_NATIVE neb(int32_t channel);
int32_t VANTREL_NATIVE sb(int32_t channel, int32_t value);
const char *VANTREL_NATIVE nsb(int32_t channel);
int32_t VANTREL_NATIVE rsb(int32_t channel);
const char *VANTREL_NATIVE titre(void);
const char *VANTREL_NATIVE detail(void);

/* stdcall: every operation but rsa, and three single-precision forms. */
int32_t VANTREL_STD stdea(int32_t channel);
const char *VANTREL_STD stdnea(int32_t channel);
const char *VANTREL_STD stdnead(int32_t channel);
double VANTREL_STD stdead(int32_t channel);
int32_t VANTREL_STD stdsa(int32_t channel, int32_t value);
const char *VANTREL_STD stdnsa(void);
double VANTREL_STD stdsad(int32_t channel, double value);
const char *VANTREL_STD stdnsad(int32_t channel);
double VANTREL_STD stdrsad(int32_t channel);
int32_t VANTREL_STD stdeb(int32_t channel);
const char *VANTREL_STD stdneb(int32_t channel);
int32_t VANTREL_STD stdsb(int32_t channel, int32_t value);
const char *VANTREL_STD stdnsb(int32_t channel);
int32_t VANTREL_STD stdrsb(int32_t channel);
const char *VANTREL_STD stdtitre(void);
const char *VANTREL_STD stddetail(void);
float VANTREL_STD stdeas(int32_t channel);
float VANTREL_STD stdrsas(int32_t channel);
float VANTREL_STD stdsas(int32_t channel, float value);

/* Doubles only, native convention: the channel is rounded to the nearest
 * integer. Note the reversed two-double forms (see above). */
double VANTREL_NATIVE eadouble(double channel);
const char *VANTREL_NATIVE neadouble(double channel);
double VANTREL_NATIVE sadouble(double value, double channel);
const char *VANTREL_NATIVE nsadouble(double channel);
double VANTREL_NATIVE rsadouble(double channel);
double VANTREL_NATIVE ebdouble(double channel);
const char *VANTREL_NATIVE nebdouble(double channel);
double VANTREL_NATIVE sbdouble(double value, double channel);
const char *VANTREL_NATIVE nsbdouble(double channel);
double VANTREL_NATIVE rsbdouble(double channel);

/* Doubles only, stdcall: parameters in their documented order. */
double VANTREL_STD stdeadouble(double channel);
const char *VANTREL_STD stdneadouble(double channel);
double VANTREL_STD stdsadouble(double channel, double value);
const char *VANTREL_STD stdnsadouble(double channel);
double VANTREL_STD stdrsadouble(double channel);
double VANTREL_STD stdebdouble(double channel);
const char *VANTREL_STD stdnebdouble(double channel);
double VANTREL_STD stdsbdouble(double channel, double value);
const char *VANTREL_STD stdnsbdouble(double channel);
double VANTREL_STD stdrsbdouble(double channel);

/* Doubles through addresses, native convention. The result is the address
 * of the library's own cell, valid until the next call of the same entry
 * point. */
double *VANTREL_NATIVE peaD(int32_t channel);
double *VANTREL_NATIVE PSAD(int32_t channel, const double *value);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_H */
