// A stranger in the host process that exports the library's own names with
// wrong answers, both as the exported entry points and as the library's
// internal C++ functions. Loaded ahead of the library, it would capture any
// call of the library that is bound by name rather than to itself.
#include <stdint.h>

namespace {
int decoy_calls;
}

extern "C" {

__attribute__((visibility("default"))) int frame_decoy_calls() { return decoy_calls; }

__attribute__((visibility("default"))) double ead(int32_t)
{
    decoy_calls++;
    return 1234.5;
}

__attribute__((visibility("default"))) int32_t ea(int32_t)
{
    decoy_calls++;
    return 123450;
}

}

__attribute__((visibility("default"))) int32_t port_open(const char *)
{
    decoy_calls++;
    return -1;
}

namespace channels {

__attribute__((visibility("default"))) double ead(int32_t)
{
    decoy_calls++;
    return 1234.5;
}

__attribute__((visibility("default"))) int32_t ea(int32_t)
{
    decoy_calls++;
    return 123450;
}

}  // namespace channels
