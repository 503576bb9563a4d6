/*
 * Loads the driver library, calls its entry points by name and gives each reading its turn on the
 * line. The export row of a name governs both ends of a call: how call_entry places the arguments
 * and how numeric_answer reads the result. Readings pass through read_channel_in_turn, which takes
 * a line_turn on the device kept in the shared line_lock. lock_line_readings must therefore be
 * called before the first reading that is to be locked. A missing library, entry point or line
 * ends the program with an exit code of its own.
 */
#include "driver.h"

#include "device/device_check.h"
#include "doors/door.h"
#include "util/stop_signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char LIBRARY_NAME[] = "libvantrel.so";
constexpr const char *LIBRARY_BESIDE_TOOLS[] = {"../", "../lib/" VANTREL_MULTIARCH "/"};

// The closing slash is kept, so that a relative name can be appended directly: /opt/x/bin/vantrel
// gives /opt/x/bin/.
std::string executable_folder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    return path;
}

// The arguments of a call in parameter order: the channel first (as an
// integer or a double, as the row wants), then the value (as an integer, a
// double or a single), or the address of the value.
int arguments_for(const export_row &row, int32_t channel, double value, const double *value_cell,
                  entry_argument *args)
{
    // With channel 2 and value 7.5, the kinds "ID" give the integer 2 and the double 7.5, while
    // "DI" gives the double 2.0 and the integer 7, the fraction being cut.
    int count = 0;
    for (const char *kind = row.kinds; *kind != '\0'; kind++) {
        bool first = kind == row.kinds;
        switch (*kind) {
        case 'I': args[count] = integer_argument(first ? channel : static_cast<int32_t>(value)); break;
        case 'P': args[count] = address_argument(value_cell); break;
        case 'F': args[count] = single_argument(static_cast<float>(value)); break;
        case 'D':
        case 'R':
            args[count] = double_argument(first ? static_cast<double>(channel) : value);
            // The row's own letter replaces the kind double_argument gave, so that R and D stay
            // apart when the arguments are placed.
            args[count].kind = *kind;
            break;
        }
        count++;
    }
    return count;
}

}  // namespace

std::string default_library_path()
{
    std::string folder = executable_folder();
    for (const char *relative : LIBRARY_BESIDE_TOOLS) {
        // From /opt/x/bin/ the first candidate is /opt/x/bin/../libvantrel.so; realpath then takes
        // out the "..". The first readable candidate wins.
        std::string candidate = folder + relative + LIBRARY_NAME;
        char resolved[PATH_MAX];
        if (access(candidate.c_str(), R_OK) == 0 && realpath(candidate.c_str(), resolved) != nullptr)
            return resolved;
    }
    // The bare name has no slash, which leaves the search to the dynamic loader.
    return LIBRARY_NAME;
}

namespace {

// dlopen of an empty name hands back the program itself, and of a pipe
// waits for a writer: refused before it is tried. A name without a slash
// is the dynamic loader's to search.
void refuse_what_is_no_library(const std::string &path)
{
    // A path that stat cannot look at is let through, so that dlopen gives the reason.
    const char *why = nullptr;
    struct stat s;
    if (path.empty())
        why = "an empty path names no library";
    else if (path.find('/') != std::string::npos && stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode))
        why = file_kind(s.st_mode);
    if (why == nullptr)
        return;
    fprintf(stderr, "vantrel: cannot load the library %s: %s%s\n", path.c_str(), why,
            path.empty() ? "" : ", not a library");
    exit(EXIT_NO_LIBRARY);
}

}  // namespace

driver load_driver(const std::string &path)
{
    refuse_what_is_no_library(path);
    driver lib;
    lib.path = path;
    // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of a
    // reading. RTLD_LOCAL keeps the library's symbols from serving objects loaded later.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        fprintf(stderr, "vantrel: cannot load the library %s: %s\n", path.c_str(), dlerror());
        exit(EXIT_NO_LIBRARY);
    }
    return lib;
}

const void *find_entry_point(const driver &lib, const char *name)
{
    return dlsym(lib.handle, name);
}

const void *require_entry_point(const driver &lib, const char *name)
{
    const void *entry = find_entry_point(lib, name);
    if (entry == nullptr) {
        fprintf(stderr, "vantrel: %s has no entry point \"%s\"\n", lib.path.c_str(), name);
        exit(EXIT_NO_ENTRY_POINT);
    }
    return entry;
}

const export_row &export_row_of(const char *name)
{
    const export_row *row = export_row_named(name);
    // The table belongs to this program, so a missing row is its own error, not the library's: it
    // aborts where a missing entry point exits with a code.
    if (row == nullptr) {
        fprintf(stderr, "vantrel: internal error, no entry point %s in the export table\n", name);
        abort();
    }
    return *row;
}

// The record is filled in before host_call_run and holds the result after it. Read the answer from
// the returned copy, with the same ROW for a number. MISALIGN has an effect on 32-bit x86 only.
host_call call_entry(const void *entry, const export_row &row, int32_t channel, double value,
                     const double *value_cell, uint32_t misalign)
{
    host_call call = blank_host_call(entry);
    // Room for a channel and a value: a row may have two kinds at most.
    entry_argument args[2];
    int count = arguments_for(row, channel, value, value_cell, args);
    place_entry_arguments(call, row, args, count);
    set_host_fp_state(call, HOST_FP_STATE);
#if defined(__i386__)
    call.misalign = misalign;
#else
    (void)misalign;
#endif
    host_call_run(&call);
    return call;
}

double numeric_answer(const host_call &call, const export_row &row)
{
    return entry_numeric_answer(call, row);
}

const char *text_answer(const host_call &call) { return entry_text_answer(call); }

const char *reading_entry_name(reading_form form)
{
    switch (form) {
    case reading_form::native: return "ead";
    case reading_form::std: return "stdead";
    case reading_form::real: return "eadouble";
    case reading_form::pointer: return "peaD";
    }
    return "ead";
}

const char *reading_form_name(reading_form form)
{
    switch (form) {
    case reading_form::native: return "native";
    case reading_form::std: return "std";
    case reading_form::real: return "double";
    case reading_form::pointer: return "pointer";
    }
    return "native";
}

// A signal that cuts the library's waits short spoils the reading under
// way: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT wait until it is over, in every
// command that reads, and then take their course (the sampling loop holds
// them on between samples and ends the run; elsewhere they end the program).
bool read_channel_in_turn(const driver &lib, reading_form form, int32_t channel, double *value, std::string *why,
                          int *code)
{
    // Looked up before the turn is taken, so that a library without this entry point is reported
    // without waiting for the line.
    const char *name = reading_entry_name(form);
    const void *entry = require_entry_point(lib, name);
    const export_row &row = export_row_of(name);
    line_turn turn;
    if (!turn.take(why, code))
        return false;
    // Held only once the turn is had, so the wait for another program's turn does not run under
    // this hold. When the turn is refused, VALUE is left as it was.
    signals_held held(reading_signal_set());
    *value = numeric_answer(call_entry(entry, row, channel, 0.0, nullptr), row);
    return true;
}

// For callers that have nothing to do without a reading: a turn that cannot be had ends the
// program here, while read_channel_in_turn leaves that choice to its caller.
double read_channel(const driver &lib, reading_form form, int32_t channel)
{
    double value = 0.0;
    std::string why;
    int code = EXIT_METER_BUSY;
    if (!read_channel_in_turn(lib, form, channel, &value, &why, &code))
        stop_without_turn(why, code);
    return value;
}

void stop_without_turn(const std::string &why, int code)
{
    // Readings already printed go out before the message, which keeps their order when both
    // streams lead to the same place.
    fflush(stdout);
    fprintf(stderr, "vantrel: %s\n", why.c_str());
    exit(code);
}

std::string latin1_to_utf8(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: the
            // degree sign B0 becomes C2 (C0 | 2) and B0 (80 | 30).
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

void require_line(bool real_port)
{
    if (real_port || door_in_place() != nullptr)
        return;
    fprintf(stderr, "vantrel: no meter line was named: type --port DEVICE for a meter on a serial adapter "
                    "(such as --port /dev/ttyUSB0), or --real-port for this PC's own first serial port "
                    "/dev/ttyS0 (vantrel simulate -- vantrel COMMAND tries the simulated meter)\n");
    exit(EXIT_NO_DOOR);
}

namespace {

// One set for the whole process, shared by every line_turn.
struct line_lock_settings {
    std::string device;  // empty: readings are not locked
    int timeout_ms = 0;
    bool quiet = false;
    bool told = false;
    int turns = 0;  // line_turns alive: the outermost holds the lock
} line_lock;

void tell_of_wait(const std::string &device, pid_t holder)
{
    // The wait is told once per process, however many readings have to wait.
    if (line_lock.quiet || line_lock.told)
        return;
    line_lock.told = true;
    fprintf(stderr, "vantrel: the meter on %s is held by %s (process %d); waiting up to %g s for its turn\n",
            device.c_str(), program_of(holder).c_str(), static_cast<int>(holder), line_lock.timeout_ms / 1000.0);
}

}  // namespace

void lock_line_readings(const std::string &device, double timeout_s, bool quiet)
{
    line_lock.device = device;
    // Adding 0.5 rounds to the nearest millisecond: 2.0006 s becomes 2001, where a plain cast
    // would give 2000.
    line_lock.timeout_ms = static_cast<int>(timeout_s * 1000.0 + 0.5);
    line_lock.quiet = quiet;
}

bool line_turn::take(std::string *why, int *code)
{
    // Without a device nothing is locked or counted; counted_ stays as it was, and the destructor
    // leaves the number of turns alone.
    if (line_lock.device.empty())
        return true;
    // A turn inside another (a whole command's, around its readings) is
    // that one.
    if (line_lock.turns == 0) {
        lock_answer answer = lock_.take(line_lock.device, line_lock.timeout_ms, why, nullptr, tell_of_wait);
        if (answer != lock_answer::taken) {
            *code = lock_exit_code(answer);
            return false;
        }
    }
    // A command's turn locks and raises the count from 0 to 1; a reading inside it finds 1, skips
    // the lock and makes it 2. The lock sits in the outer object, which must therefore outlive the
    // inner ones.
    line_lock.turns++;
    counted_ = true;
    return true;
}

line_turn::~line_turn()
{
    // Only a turn that was counted is taken off. Otherwise a failed take would bring the count to
    // -1, and the next turn would skip the lock.
    if (counted_)
        line_lock.turns--;
}
