/*
 * Adds base_value() and side_value(), 1 + 2 = 3, calling each directly.
 */
#include "base/base.h"
#include "side/side.h"
int both() { return base_value() + side_value(); }
