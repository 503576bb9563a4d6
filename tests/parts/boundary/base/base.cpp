/*
 * Supplies the constant 1 that the other parts' sums build on.
 */
#include "base/base.h"
int base_value() { return 1; }
