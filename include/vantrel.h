/* vantrel.h: the entry points of libvantrel.so, the driver of the QDX580
 * bench pH meter, for hosts in C and C++ on 32-bit i386 and on x86-64 (gcc
 * or clang). A host loads the library of its own processor: a 32-bit host
 * the i386 build, a 64-bit host the x86-64 build.
 *
 * Channels: 0 pH, 1 electrode potential in mV, 2 temperature in degrees C.
 * VANTREL_NO_VALUE (-777) means no value. Texts are ISO-8859-1, in the
 * library's static storage; do not free or change them. One call at a
 * time: a reading takes at least 300 ms.
 *
 * On i386, two conventions:
 *   VANTREL_NATIVE  integer and pointer arguments in EAX, EDX, ECX; doubles
 *                   on the stack; the callee removes its stack arguments.
 *                   That is gcc's and clang's regparm(3) with stdcall.
 *   VANTREL_STD     stdcall: every argument on the stack, the first at the
 *                   lowest address; the callee removes them.
 * Results come back in EAX, or in ST(0) for double and float.
 *
 * On x86-64 there is one convention, the System V one: every entry point
 * is an ordinary C function and both macros are empty, so a std form and
 * its native twin differ in name only. Results come back in RAX, or in
 * XMM0 for double and float.
 *
 * The declarations are the same on both processors but for one pair: the
 * native two-double forms (sadouble, sbdouble) take the channel first and
 * the value second, but on i386 with the value nearest the return address.
 * C pushes the first parameter nearest the return address, so for i386
 * they are declared with the doubles in reverse order:
 * sadouble(value, channel). On x86-64 they read sadouble(channel, value),
 * as stdsadouble does on both.
 *
 * Hosts built with -msseregparm or another ABI-changing option must not
 * include this header.
 */
#ifndef VANTREL_H
#define VANTREL_H

#include <stdint.h>

#if defined(__i386__)
#define VANTREL_NATIVE __attribute__((regparm(3), stdcall))
#define VANTREL_STD __attribute__((stdcall))
#elif defined(__x86_64__)
#define VANTREL_NATIVE
#define VANTREL_STD
#else
#error "libvantrel.so is built for i386 (-m32) and x86-64 only"
#endif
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
int32_t VANTREL_NATIVE rsa(int32_t channel);       /* the channel is not read */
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
 * integer. Note the two-double forms, reversed on i386 (see above). */
double VANTREL_NATIVE eadouble(double channel);
const char *VANTREL_NATIVE neadouble(double channel);
#if defined(__i386__)
double VANTREL_NATIVE sadouble(double value, double channel);
#else
double VANTREL_NATIVE sadouble(double channel, double value);
#endif
const char *VANTREL_NATIVE nsadouble(double channel);
double VANTREL_NATIVE rsadouble(double channel);
double VANTREL_NATIVE ebdouble(double channel);
const char *VANTREL_NATIVE nebdouble(double channel);
#if defined(__i386__)
double VANTREL_NATIVE sbdouble(double value, double channel);
#else
double VANTREL_NATIVE sbdouble(double channel, double value);
#endif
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
