/*
 * Each form function defined here notes its name and arguments in one shared record, then answers
 * a value worked out from where its name stands in EXPORT_ROWS. A test calls reset_form_record,
 * runs an exported routine, and reads last_form_record to see which form was reached and what
 * arrived there. The record has no lock and its argument counts grow until the next reset, so
 * calls belong on one thread with a reset before each.
 */
#include "form_standins.h"

#include "harness/export_table.h"
#include "entry/entry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The texts the glue hands back itself (channels/answers.h), here with
// contents of their own: the test compares addresses.
extern "C" const char EMPTY_TEXT_SYMBOL[] = "stand-in for no channel's name";
extern "C" const char TITLE_SYMBOL[] = "stand-in title";
extern "C" const char DESCRIPTION_SYMBOL[] = "stand-in description";
extern "C" {
// Writable, unlike the texts above: the test expects the glue to store a number here, and
// overwrites it between calls so that a stale value cannot pass.
double PSAD_CELL_SYMBOL = 0.0;
}

namespace {

form_record record;

void begin(const char *form)
{
    record.form = form;
    record.calls++;
}

void take_int(int32_t value) { record.ints[record.int_count++] = value; }

void take_double(double value)
{
    memcpy(&record.doubles[record.double_count++], &value, sizeof(uint64_t));
}
// Takes the bits as they came, with no floating load that could turn a signalling NaN into a quiet
// one on the x87.
void take_double(double_bits value) { record.doubles[record.double_count++] = value.bits; }

int32_t int_answer(const char *form) { return 0x5A000000 + standin_position(form); }

// The address is a marker to compare, never to be dereferenced. Position 3 gives 0xF0000030; the
// sum is made in 32 bits, so it fits a pointer on i386 and is zero-extended on x86-64.
template <typename T>
T *address_answer(const char *form)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(0xF0000000u + 16u * standin_position(form)));
}

#if defined(__i386__)
// position + 1 + 2^-60 in ST(0): a double 1 below 64 has its last bit at
// 2^-47 or above, so the nearest double is position + 1.
double double_answer(const char *form)
{
    long double value = standin_position(form) + 1 + 0x1p-60L;
    double in_st0;
    // Converting value to double in C could round it before the return, so the 80-bit load is tied
    // straight to the top of the x87 stack.
    __asm__("fldt %1" : "=t"(in_st0) : "m"(value));
    return in_st0;
}

// position + 1 + 2^-30 in ST(0): the nearest single is position + 1.
float single_answer(const char *form)
{
    // A double can hold this sum exactly: position 0 gives 1 + 2^-30, while singles just above 1
    // are 2^-23 apart. Glue that rounded to double instead of single would therefore leave the
    // extra bit visible.
    long double value = standin_position(form) + 1 + 0x1p-30L;
    float in_st0;
    __asm__("fldt %1" : "=t"(in_st0) : "m"(value));
    return in_st0;
}
#else
// In XMM0 a double or a single is exactly one: nothing for the glue to round.
double double_answer(const char *form) { return standin_position(form) + 1; }
float single_answer(const char *form) { return static_cast<float>(standin_position(form) + 1); }
#endif

}  // namespace

// Clears every field, which matters because the test also compares the ones a form does not set,
// such as address and single.
void reset_form_record() { record = form_record{}; }
const form_record &last_form_record() { return record; }

int standin_position(const char *form)
{
    for (int k = 0; k < EXPORT_COUNT; k++)
        if (strcmp(EXPORT_ROWS[k].form, form) == 0)
            return k;
    // A name absent from the table stops the program, since any number returned here would pass
    // for a real position.
    fprintf(stderr, "no stand-in %s\n", form);
    abort();
}

extern "C" {

// The macro argument is both the function's name and, through #form, the string looked up in
// EXPORT_ROWS, so the two cannot drift apart.
#define INT_FORM_1(form)                          \
    int32_t form(int32_t channel)                 \
    {                                             \
        begin(#form);                             \
        take_int(channel);                        \
        return int_answer(#form);                 \
    }
#define INT_FORM_2(form)                          \
    int32_t form(int32_t channel, int32_t value)  \
    {                                             \
        begin(#form);                             \
        take_int(channel);                        \
        take_int(value);                          \
        return int_answer(#form);                 \
    }
#define TEXT_FORM_0(form)                         \
    const char *form()                            \
    {                                             \
        begin(#form);                             \
        return address_answer<const char>(#form); \
    }
#define TEXT_FORM_1(form)                         \
    const char *form(int32_t channel)             \
    {                                             \
        begin(#form);                             \
        take_int(channel);                        \
        return address_answer<const char>(#form); \
    }
#define TEXT_FORM_DOUBLE(form)                    \
    const char *form(double_bits channel)         \
    {                                             \
        begin(#form);                             \
        take_double(channel);                     \
        return address_answer<const char>(#form); \
    }
#define DOUBLE_FORM_1(form)                       \
    double form(int32_t channel)                  \
    {                                             \
        begin(#form);                             \
        take_int(channel);                        \
        return double_answer(#form);              \
    }
#define DOUBLE_FORM_DOUBLE(form)                  \
    double form(double_bits channel)              \
    {                                             \
        begin(#form);                             \
        take_double(channel);                     \
        return double_answer(#form);              \
    }
// value_type picks the take_double overload: double for a value passed as a floating argument,
// double_bits for one kept as bits.
#define DOUBLE_FORM_DOUBLE_2(form, value_type)    \
    double form(double_bits channel, value_type value) \
    {                                             \
        begin(#form);                             \
        take_double(channel);                     \
        take_double(value);                       \
        return double_answer(#form);              \
    }
#define SINGLE_FORM_1(form)                       \
    float form(int32_t channel)                   \
    {                                             \
        begin(#form);                             \
        take_int(channel);                        \
        return single_answer(#form);              \
    }

INT_FORM_1(form_ea)
TEXT_FORM_1(form_nea)
DOUBLE_FORM_1(form_ead)
TEXT_FORM_1(form_nead)
INT_FORM_2(form_sa)
TEXT_FORM_0(form_nsa)
TEXT_FORM_1(form_nsad)
INT_FORM_1(form_rsa)
DOUBLE_FORM_1(form_rsad)
INT_FORM_1(form_eb)
TEXT_FORM_1(form_neb)
INT_FORM_2(form_sb)
TEXT_FORM_1(form_nsb)
INT_FORM_1(form_rsb)
TEXT_FORM_0(form_titre)
TEXT_FORM_0(form_detail)
SINGLE_FORM_1(form_stdeas)
SINGLE_FORM_1(form_stdrsas)
DOUBLE_FORM_DOUBLE(form_eadouble)
TEXT_FORM_DOUBLE(form_neadouble)
DOUBLE_FORM_DOUBLE_2(form_sadouble, double)
TEXT_FORM_DOUBLE(form_nsadouble)
DOUBLE_FORM_DOUBLE(form_rsadouble)
DOUBLE_FORM_DOUBLE(form_ebdouble)
TEXT_FORM_DOUBLE(form_nebdouble)
DOUBLE_FORM_DOUBLE_2(form_sbdouble, double_bits)
TEXT_FORM_DOUBLE(form_nsbdouble)
DOUBLE_FORM_DOUBLE(form_rsbdouble)

double form_sad(int32_t channel, double value)
{
    // Integers and doubles go to separate arrays, so the record shows each value but not which
    // kind came first.
    begin("form_sad");
    take_int(channel);
    take_double(value);
    return double_answer("form_sad");
}

float form_stdsas(int32_t channel, float value)
{
    begin("form_stdsas");
    take_int(channel);
    // Tells a single of 0.0, whose bits are all zero, from no single at all.
    record.has_single = true;
    memcpy(&record.single, &value, sizeof record.single);
    return single_answer("form_stdsas");
}

double *form_peaD(int32_t channel)
{
    begin("form_peaD");
    take_int(channel);
    return address_answer<double>("form_peaD");
}

double *form_PSAD(int32_t channel, const double *value)
{
    begin("form_PSAD");
    take_int(channel);
    // Keeps the pointer itself without reading through it, so the test can check that the caller's
    // address arrived unchanged.
    record.address = value;
    return address_answer<double>("form_PSAD");
}

}
