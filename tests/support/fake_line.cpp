/*
 * Forwards each control to a fakeline_ function of the preloaded interposer, found by name when
 * the control is used. calls() and calls_of() return copies of the log entries, so a vector
 * already taken does not grow when later calls are recorded.
 */
#include "fake_line.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// F must be the exact function pointer type of the symbol, since dlsym gives an untyped address
// and the cast checks nothing.
template <typename F>
F control(const char *name)
{
    void *symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        fprintf(stderr, "the fake line is not preloaded (no %s)\n", name);
        abort();
    }
    return reinterpret_cast<F>(symbol);
}

}  // namespace

namespace fake {

void reset() { control<void (*)()>("fakeline_reset")(); }
void fail_open(int error) { control<void (*)(int)>("fakeline_fail_open")(error); }
void fail_tcgetattr(bool fail) { control<void (*)(int)>("fakeline_fail_tcgetattr")(fail); }
void fail_writes(int error) { control<void (*)(int)>("fakeline_fail_writes")(error); }
void real_sleep(bool on) { control<void (*)(int)>("fakeline_real_sleep")(on); }

void script_bytes(const std::string &bytes)
{
    // Pointer and size are passed so that a NUL byte within the script does not end it.
    control<void (*)(const void *, size_t)>("fakeline_script_bytes")(bytes.data(), bytes.size());
}
void script_error(int error) { control<void (*)(int)>("fakeline_script_error")(error); }
void script_eof() { control<void (*)()>("fakeline_script_eof")(); }

std::vector<fakeline_call> calls()
{
    auto count = control<size_t (*)()>("fakeline_call_count");
    auto at = control<const fakeline_call *(*)(size_t)>("fakeline_call_at");
    std::vector<fakeline_call> all;
    for (size_t k = 0; k < count(); k++)
        all.push_back(*at(k));
    return all;
}

std::vector<fakeline_call> calls_of(fakeline_kind kind)
{
    std::vector<fakeline_call> some;
    for (const fakeline_call &c : calls())
        if (c.kind == kind)
            some.push_back(c);
    return some;
}

termios last_settings()
{
    return *control<const termios *(*)()>("fakeline_last_settings")();
}

int open_count() { return control<int (*)()>("fakeline_open_count")(); }

}  // namespace fake
