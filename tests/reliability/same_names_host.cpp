// A host that exports functions under the library's names, with wrong
// answers: ead, ea and port_open in C linkage, and the internal operations
// under their C++ names too. Every entry point must still give the
// library's own behaviour, and none of the host's functions may run.
#include "support/entry_table.h"

#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdint.h>

namespace {
int host_functions_called;
}

#define HOST_EXPORT __attribute__((visibility("default"), used, noinline))

extern "C" {
HOST_EXPORT double ead(int32_t) { host_functions_called++; return 42.0; }
HOST_EXPORT int32_t ea(int32_t) { host_functions_called++; return 4200; }
HOST_EXPORT int32_t port_open(const char *) { host_functions_called++; return 4242; }
}

// port_open(const char *) under its C++ name, which C linkage above hides.
HOST_EXPORT int32_t cxx_port_open(const char *) __asm__("_Z9port_openPKc");
int32_t cxx_port_open(const char *) { host_functions_called++; return 4242; }
namespace channels {
HOST_EXPORT double ead(int32_t) { host_functions_called++; return 42.0; }
HOST_EXPORT int32_t ea(int32_t) { host_functions_called++; return 4200; }
}  // namespace channels

namespace {

TEST(SameNamesHost, TheHostReallyExportsTheNames)
{
    // Otherwise the test below would pass without anything to resist.
    const char *names[] = {"ead", "ea", "port_open", "_Z9port_openPKc", "_ZN8channels3eadEi",
                           "_ZN8channels2eaEi"};
    void *self = dlopen(nullptr, RTLD_NOW);
    for (const char *name : names)
        EXPECT_NE(dlsym(self, name), nullptr) << name;
    EXPECT_EQ(dlsym(self, "ead"), reinterpret_cast<void *>(&::ead));
}

TEST(SameNamesHost, EveryEntryPointKeepsTheLibrarysBehaviour)
{
    host_functions_called = 0;
    for (const entry_row &e : ENTRY_ROWS) {
        host_setting state;
        host_call c = call_entry_row(e, state);
        expect_entry_row(e, state, c);
        // The library's own port_open opened the line.
        if (e.reads) {
            EXPECT_STREQ(fake::calls_of(FAKE_OPEN).at(0).path, "/dev/ttyS0") << e.name;
        }
    }
    EXPECT_EQ(host_functions_called, 0);
}

}  // namespace
