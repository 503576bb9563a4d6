/*
 * Expands entry/exports.def with ENTRY defined so that each entry becomes one row of data, names
 * kept as text and the other columns as enumerators, then finds rows by exact name.
 */
#include "export_table.h"

#include "entry/parameter_lists.h"

#include <string.h>

#define KIND_LETTER(kind) #kind

// The empty literal before the parameter letters keeps the string valid when a list expands to
// nothing; for I_D the literals "I" and "D" join into "ID".
const export_row EXPORT_ROWS[] = {
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    {#name,                                                                          \
     #form,                                                                          \
     call_convention::convention,                                                    \
     parameter_list::parameters,                                                     \
     "" PARAMETERS_##parameters(KIND_LETTER),                                        \
     result_type::result,                                                            \
     floating_use::floating_point,                                                   \
     #operation},
#include "entry/exports.def"
#undef ENTRY
};
const int EXPORT_COUNT = sizeof EXPORT_ROWS / sizeof EXPORT_ROWS[0];

// The pointer goes into the static table, so callers may keep it.
const export_row *export_row_named(const char *name)
{
    for (int k = 0; k < EXPORT_COUNT; k++)
        if (strcmp(EXPORT_ROWS[k].name, name) == 0)
            return &EXPORT_ROWS[k];
    return nullptr;
}

bool row_reads(const export_row &row)
{
    return strcmp(row.operation, "ead") == 0 || strcmp(row.operation, "ea") == 0;
}
