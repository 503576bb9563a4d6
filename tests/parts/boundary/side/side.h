/*
 * Declares side_value() for callers in other files, such as both().
 */
#pragma once
int side_value();
