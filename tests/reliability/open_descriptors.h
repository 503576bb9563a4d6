// The descriptors this process holds, from /proc/self/fd.
#pragma once

#include <set>

std::set<int> open_descriptors();
