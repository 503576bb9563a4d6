/* Calls the library through include/vantrel.h as a C host does, linked
 * against it, with the meter answering 7.012 pH, -123 mV and 25 degrees.
 * Built with the frame pointer omitted, so that a declaration that gets the
 * stack cleanup wrong shifts every later local and shows. */
#include "vantrel.h"

#include <stdio.h>
#include <string.h>

int header_faults;

static void expect(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL %s\n", what);
        header_faults++;
    }
}

/* Compared as the double or float the form returns: in C on the x87 a
 * floating constant otherwise keeps long double precision (7.012 is then
 * not the double nearest 7.012). */
static void expect_double(double got, double want, const char *what)
{
    expect(got == want, what);
}
static void expect_float(float got, float want, const char *what)
{
    expect(got == want, what);
}

/* Forms that answer at once, many times over: any stack imbalance adds up. */
static void call_stack_forms(void)
{
    double kept = 3.25;
    for (int i = 0; i < 1000; i++) {
        expect(sad(i % 3, kept) == VANTREL_NO_VALUE, "sad");
        expect(stdsad(i % 3, kept) == VANTREL_NO_VALUE, "stdsad");
        expect(stdsas(i % 3, 1.5f) == VANTREL_NO_VALUE, "stdsas");
        expect(sadouble(kept, 1.0) == VANTREL_NO_VALUE, "sadouble");
        expect(stdsadouble(1.0, kept) == VANTREL_NO_VALUE, "stdsadouble");
        expect(sbdouble(kept, 1.0) == VANTREL_NO_VALUE, "sbdouble");
        expect(rsbdouble(2.0) == 0.0 && stdrsbdouble(2.0) == 0.0, "rsbdouble");
        expect(*PSAD(i % 3, &kept) == VANTREL_NO_VALUE && kept == 3.25, "PSAD");
        expect(strcmp(neadouble(1.0), "mV") == 0 && stdneadouble(1.0) == nead(1), "neadouble");
        expect(stdnsa()[0] == 0 && nsa()[0] == 0 && stdtitre() == titre(), "no-argument forms");
    }
}

static void call_readings(void)
{
    expect(ea(0) == 701, "ea(0) of 7.012");
    expect(stdea(2) == 250, "stdea(2) of 25");
    expect_double(ead(1), -123.0, "ead(1)");
    expect_double(stdead(0), 7.012, "stdead(0)");
    expect_float(stdeas(0), 7.012f, "stdeas(0)");
    expect_double(eadouble(2.0), 25.0, "eadouble(2.0)");
    expect_double(stdeadouble(0.0), 7.012, "stdeadouble(0.0)");
    expect_double(*peaD(1), -123.0, "peaD(1)");
}

int run_header_calls(void)
{
    call_stack_forms();
    call_readings();
    printf("%s: %s, %s; %d faults\n", titre(), nea(0), nead(2), header_faults);
    return header_faults;
}
