/*
 * Doubles base_value(), giving 2, and calls nothing from side.
 */
#include "base/base.h"
int twice_base() { return 2 * base_value(); }
