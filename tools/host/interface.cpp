/*
 * Describes the library's entry points as data, so that one generic caller can serve them all.
 * Each row gives a name, the layout of the arguments, the kind of result and the answer to expect,
 * with an exact number or the name of another entry where that answer needs one. The driver code
 * looks rows up by name, places arguments by the layout and decodes the answer by the result kind.
 * stack_bytes gives the size of the stack arguments for the same layouts, so it has to change
 * together with the code that pushes them.
 */
#include "interface.h"

namespace {
// Fills the number column of rows whose answer is not an exact number. It equals 0.0, so the
// number alone cannot tell "nothing expected" from "zero expected"; the answer column does. Rows
// that do expect zero, such as "rsb", are answer::exact and spell out 0.0.
constexpr double NONE = 0.0;
}

// Native convention: the seventeen operations, then the other forms.
const entry_row INTERFACE[] = {
    {"ea", arguments::ch_eax, result::integer, answer::reading, NONE, nullptr},
    {"nea", arguments::ch_eax, result::text, answer::some_text, NONE, nullptr},
    {"ead", arguments::ch_eax, result::real, answer::reading, NONE, nullptr},
    {"nead", arguments::ch_eax, result::text, answer::some_text, NONE, nullptr},
    {"sa", arguments::ch_eax_int_edx, result::integer, answer::exact, NO_VALUE, nullptr},
    {"nsa", arguments::none, result::text, answer::empty_text, NONE, nullptr},
    {"sad", arguments::ch_eax_real_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"nsad", arguments::ch_eax, result::text, answer::empty_text, NONE, nullptr},
    {"rsa", arguments::ch_eax, result::integer, answer::exact, NO_VALUE, nullptr},
    {"rsad", arguments::ch_eax, result::real, answer::exact, NO_VALUE, nullptr},
    {"eb", arguments::ch_eax, result::integer, answer::exact, NO_VALUE, nullptr},
    {"neb", arguments::ch_eax, result::text, answer::empty_text, NONE, nullptr},
    {"sb", arguments::ch_eax_int_edx, result::integer, answer::exact, NO_VALUE, nullptr},
    {"nsb", arguments::ch_eax, result::text, answer::empty_text, NONE, nullptr},
    {"rsb", arguments::ch_eax, result::integer, answer::exact, 0.0, nullptr},
    {"titre", arguments::none, result::text, answer::some_text, NONE, nullptr},
    {"detail", arguments::none, result::text, answer::some_text, NONE, nullptr},

    {"stdea", arguments::ch_stack, result::integer, answer::reading, NONE, nullptr},
    {"stdnea", arguments::ch_stack, result::text, answer::same_text, NONE, "nea"},
    {"stdnead", arguments::ch_stack, result::text, answer::same_text, NONE, "nead"},
    {"stdead", arguments::ch_stack, result::real, answer::reading, NONE, nullptr},
    {"stdsa", arguments::ch_int_stack, result::integer, answer::exact, NO_VALUE, nullptr},
    {"stdnsa", arguments::none, result::text, answer::empty_text, NONE, nullptr},
    {"stdsad", arguments::ch_real_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdnsad", arguments::ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdrsad", arguments::ch_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdeb", arguments::ch_stack, result::integer, answer::exact, NO_VALUE, nullptr},
    {"stdneb", arguments::ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdsb", arguments::ch_int_stack, result::integer, answer::exact, NO_VALUE, nullptr},
    {"stdnsb", arguments::ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdrsb", arguments::ch_stack, result::integer, answer::exact, 0.0, nullptr},
    {"stdtitre", arguments::none, result::text, answer::same_text, NONE, "titre"},
    {"stddetail", arguments::none, result::text, answer::same_text, NONE, "detail"},
    {"stdeas", arguments::ch_stack, result::single, answer::reading, NONE, nullptr},
    {"stdrsas", arguments::ch_stack, result::single, answer::exact, NO_VALUE, nullptr},
    {"stdsas", arguments::ch_single_stack, result::single, answer::exact, NO_VALUE, nullptr},

    {"eadouble", arguments::real_ch_stack, result::real, answer::reading, NONE, nullptr},
    {"neadouble", arguments::real_ch_stack, result::text, answer::same_text, NONE, "nead"},
    {"sadouble", arguments::native_real_pair, result::real, answer::exact, NO_VALUE, nullptr},
    {"nsadouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"rsadouble", arguments::real_ch_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"ebdouble", arguments::real_ch_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"nebdouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"sbdouble", arguments::native_real_pair, result::real, answer::exact, NO_VALUE, nullptr},
    {"nsbdouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"rsbdouble", arguments::real_ch_stack, result::real, answer::exact, 0.0, nullptr},

    {"stdeadouble", arguments::real_ch_stack, result::real, answer::reading, NONE, nullptr},
    {"stdneadouble", arguments::real_ch_stack, result::text, answer::same_text, NONE, "nead"},
    {"stdsadouble", arguments::std_real_pair, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdnsadouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdrsadouble", arguments::real_ch_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdebdouble", arguments::real_ch_stack, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdnebdouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdsbdouble", arguments::std_real_pair, result::real, answer::exact, NO_VALUE, nullptr},
    {"stdnsbdouble", arguments::real_ch_stack, result::text, answer::empty_text, NONE, nullptr},
    {"stdrsbdouble", arguments::real_ch_stack, result::real, answer::exact, 0.0, nullptr},

    {"peaD", arguments::ch_eax, result::cell, answer::reading, NONE, nullptr},
    {"PSAD", arguments::ch_eax_cell_edx, result::cell, answer::exact, NO_VALUE, nullptr},
};
// Counted from the initialiser, so a new row needs no second edit; spec_of uses it as the bound of
// its search.
const int INTERFACE_SIZE = sizeof INTERFACE / sizeof INTERFACE[0];

// Names that have no row above, so spec_of would abort on them. Three differ only in case from
// "peaD" and "PSAD", which do have rows, and symbol lookup is case-sensitive; correcting the
// spelling here would turn an absent name into a present one.
const char *const ABSENT_NAMES[] = {"stdrsa", "PEAD", "psad", "pead"};
const int ABSENT_NAMES_SIZE = sizeof ABSENT_NAMES / sizeof ABSENT_NAMES[0];

// Bytes of arguments a layout puts on the stack: 4 for each word or single, 8 for each double.
// Arguments in registers count nothing. The sums must match the pushes in place_arguments.
int32_t stack_bytes(arguments args)
{
    switch (args) {
    // Channel, integer value and cell address all travel in eax and edx here, so the stack stays
    // empty.
    case arguments::none:
    case arguments::ch_eax:
    case arguments::ch_eax_int_edx:
    case arguments::ch_eax_cell_edx:
        return 0;
    case arguments::ch_stack:
        return 4;
    // Eight bytes come about in two ways: one double, with the channel in eax or itself being that
    // double, or two 4-byte slots, the channel followed by an integer or a single.
    case arguments::ch_eax_real_stack:
    case arguments::ch_int_stack:
    case arguments::ch_single_stack:
    case arguments::real_ch_stack:
        return 8;
    // A 4-byte channel and an 8-byte double, 4 + 8 = 12, with no padding between them to align the
    // double.
    case arguments::ch_real_stack:
        return 12;
    // Channel and value are both doubles, 8 + 8; the two layouts differ in order, which does not
    // change the size.
    case arguments::native_real_pair:
    case arguments::std_real_pair:
        return 16;
    }
    // Reached only by a value outside the listed layouts. Without a default label in the switch, a
    // compiler with switch warnings enabled can point out a newly added layout that has no size
    // yet.
    return 0;
}
