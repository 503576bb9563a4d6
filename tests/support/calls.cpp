#include "calls.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

void *library()
{
    static void *handle = nullptr;
    if (handle == nullptr) {
        handle = dlopen(VANTREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            fprintf(stderr, "cannot load %s: %s\n", VANTREL_LIBRARY_PATH, dlerror());
            abort();
        }
    }
    return handle;
}

const void *find_entry(const char *name)
{
    return dlsym(library(), name);
}

call_builder::call_builder(const char *name) : call_{}
{
    call_.entry = find_entry(name);
    if (call_.entry == nullptr) {
        fprintf(stderr, "no entry point %s\n", name);
        abort();
    }
    call_.eax = JUNK_EAX;
    call_.edx = JUNK_EDX;
    call_.ecx = JUNK_ECX;
    call_.control_word = DEFAULT_CONTROL_WORD;
}

call_builder &call_builder::word(uint32_t value)
{
    if (call_.stack_words == 8)
        abort();
    host_call_push_word(call_, value);
    return *this;
}

call_builder &call_builder::real(double value)
{
    if (call_.stack_words > 6)
        abort();
    host_call_push_double(call_, value);
    return *this;
}

call_builder &call_builder::single(float value)
{
    if (call_.stack_words == 8)
        abort();
    host_call_push_single(call_, value);
    return *this;
}

host_call call_builder::run()
{
    host_call done = call_;
    host_call_run(&done);
    return done;
}
