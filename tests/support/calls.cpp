/*
 * Loads the library under test once, then builds and makes single calls into it. A call_builder is
 * bound to a row and its entry address, collects at most two arguments and the host state, and
 * run() turns them into a host_call. A missing library, row or entry point aborts the whole test
 * program instead of being reported to the test.
 */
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

const export_row &row_of(const char *name)
{
    const export_row *row = export_row_named(name);
    if (row == nullptr) {
        fprintf(stderr, "no row %s in the export table\n", name);
        abort();
    }
    return *row;
}

// row_ is declared before entry_ and so is set first: a name without a row aborts before dlsym is
// tried.
call_builder::call_builder(const char *name) : row_(&row_of(name)), entry_(find_entry(name))
{
    if (entry_ == nullptr) {
        fprintf(stderr, "no entry point %s\n", name);
        abort();
    }
}

call_builder &call_builder::add(entry_argument a)
{
    // A test that gives more arguments than the row has is wrong itself.
    if (count_ == 2 || row_->kinds[count_] == '\0') {
        fprintf(stderr, "%s takes %d arguments\n", row_->name, count_);
        abort();
    }
    // A double for a rounded parameter is a double all the same.
    if (a.kind == 'D' && row_->kinds[count_] == 'R')
        a.kind = 'R';
    args_[count_++] = a;
    return *this;
}

#if defined(__i386__)
call_builder &call_builder::registers_before(uint32_t eax, uint32_t edx, uint32_t ecx)
{
    eax_ = eax;
    edx_ = edx;
    ecx_ = ecx;
    return *this;
}
#endif

host_call call_builder::run()
{
    host_call call = blank_host_call(entry_);
#if defined(__i386__)
    // These go in before the arguments are placed, so an argument that travels in a register
    // replaces the filler there.
    call.eax = eax_;
    call.edx = edx_;
    call.ecx = ecx_;
#endif
    place_entry_arguments(call, *row_, args_, count_);
    set_host_fp_state(call, fp_);
#if defined(__i386__)
    if (has_caller_word_)
        host_call_push_word(call, caller_word_);
    call.misalign = misalign_;
    call.x87_values = x87_values_;
#endif
    host_call_run(&call);
    return call;
}
