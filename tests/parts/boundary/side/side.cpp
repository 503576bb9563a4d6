/*
 * Adds 1 to base_value(), so side_value() answers 2.
 */
#include "side/side.h"
#include "base/base.h"
int side_value() { return base_value() + 1; }
