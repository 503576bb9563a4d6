/*
 * Turns an export row into the answer a host must get from it: the row's operation is looked up in
 * a fixed table, and the result is adjusted when the entry point is not the native form.
 */
#include "interface.h"

#include <string.h>

namespace {

// What each operation must answer, whatever form it is called in.
struct operation_rule {
    const char *operation;
    answer expected;
    double value;
};

const operation_rule OPERATION_RULES[] = {
    {"ea", answer::reading, 0},          {"nea", answer::some_text, 0},
    {"ead", answer::reading, 0},         {"nead", answer::some_text, 0},
    {"sa", answer::exact, VANTREL_NO_VALUE},     {"nsa", answer::empty_text, 0},
    {"sad", answer::exact, VANTREL_NO_VALUE},    {"nsad", answer::empty_text, 0},
    {"rsa", answer::exact, VANTREL_NO_VALUE},    {"rsad", answer::exact, VANTREL_NO_VALUE},
    {"eb", answer::exact, VANTREL_NO_VALUE},     {"neb", answer::empty_text, 0},
    {"sb", answer::exact, VANTREL_NO_VALUE},     {"nsb", answer::empty_text, 0},
    {"rsb", answer::exact, 0},           {"titre", answer::some_text, 0},
    {"detail", answer::some_text, 0},
};

// The match is exact and case-sensitive; null means the table has no rule.
const operation_rule *rule_of(const char *operation)
{
    for (const operation_rule &r : OPERATION_RULES)
        if (strcmp(r.operation, operation) == 0)
            return &r;
    return nullptr;
}

}  // namespace

// A text the native operation answers must come back as the very same
// pointer through every other form.
interface_row interface_of(const export_row &row)
{
    const operation_rule *rule = rule_of(row.operation);
    // An operation without a rule is held only to giving a number.
    if (rule == nullptr)
        return {&row, answer::reading, 0, nullptr};
    bool other_form = strcmp(row.name, row.operation) != 0;
    // For operation "nea", the entry named "nea" needs just a non-empty text, while its other
    // forms must return its pointer; empty texts keep their own rule in every form.
    if (rule->expected == answer::some_text && other_form)
        return {&row, answer::same_text, 0, row.operation};
    return {&row, rule->expected, rule->value, nullptr};
}

const char *const ABSENT_NAMES[] = {"stdrsa", "PEAD", "psad", "pead"};
// Counted here because the header declares the array without its size.
const int ABSENT_NAMES_SIZE = sizeof ABSENT_NAMES / sizeof ABSENT_NAMES[0];
