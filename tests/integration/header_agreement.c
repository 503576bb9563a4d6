/* The public header agrees with the export table, name by name and
 * convention by convention: every row's name is declared in vantrel.h with
 * the type its row gives on this processor, calling convention included.
 * A C compiler rejects (here with -Werror) a pointer initialised from a
 * function of another type, and on i386 the convention attributes are part
 * of the type. Compiled, not run, by the test header_agrees_with_table;
 * header_names.py checks that the header declares no other name. */
#include <vantrel.h>

#include "entry/parameter_lists.h"

#define RESULT_INT32 int32_t
#define RESULT_TEXT const char *
#define RESULT_CELL double *
#define RESULT_DOUBLE double
#define RESULT_SINGLE float

/* Parameter lists as C declares them. The native two-double forms of i386
 * put the value nearest the return address, so C lists them in reverse;
 * both are doubles, so the type is the same either way. */
#define C_PARAMETERS_NONE void
#define C_PARAMETERS_I int32_t
#define C_PARAMETERS_I_I int32_t, int32_t
#define C_PARAMETERS_I_D int32_t, double
#define C_PARAMETERS_I_P int32_t, const double *
#define C_PARAMETERS_I_F int32_t, float
#define C_PARAMETERS_R double
#define C_PARAMETERS_R_D double, double
#define C_PARAMETERS_R_R double, double

#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    RESULT_##result (VANTREL_##convention *const agrees_##name)(C_PARAMETERS_##parameters) = name;
#include "entry/exports.def"
#undef ENTRY
