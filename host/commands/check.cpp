// check: resolves and calls every entry point of the interface in its own
// convention and compares what the call did with what the interface says:
// the answer where it is fixed, the stack bytes removed, the x87 stack
// depth, the callee-saved registers and the host's floating-point state
// (x87 control word and flags; on x86-64 the MXCSR too).
#include "commands/command.h"
#include "display.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int32_t CHECK_CHANNEL = 0;
// A value for the forms that take one; they must not change it.
constexpr double CHECK_VALUE = 3.25;
constexpr uint16_t X87_EXCEPTION_FLAGS = 0x3f;
// On i386 each entry point is called at another stack alignment, so that
// together they meet all four a host may have.
constexpr uint32_t MISALIGNMENTS[] = {0, 4, 8, 12};

#if defined(__i386__)
constexpr char CALLEE_SAVED[] = "EBX, ESI, EDI or EBP";
#else
constexpr char CALLEE_SAVED[] = "RBX, RBP or R12 to R15";
#endif

struct outcome {
    std::vector<std::string> faults;
    std::string shown;  // the answer, for the report
    const char *text = nullptr;
};

void fault(outcome &o, const std::string &what) { o.faults.push_back(what); }

void check_machine_state(outcome &o, const export_row &row, const host_call &call)
{
    int32_t removed = entry_bytes_removed(row);
    if (call.bytes_removed != removed)
        fault(o, "removed " + std::to_string(call.bytes_removed) + " stack bytes, expected " +
                     std::to_string(removed));
    int depth = host_call_x87_depth(call);
    if (depth != entry_x87_depth_after(row))
        fault(o, "left " + std::to_string(depth) + " values on the x87 stack, expected " +
                     std::to_string(entry_x87_depth_after(row)));
    if (!host_call_kept_registers(call))
        fault(o, std::string("changed ") + CALLEE_SAVED);
    if (host_call_control_word_after(call) != HOST_CONTROL_WORD)
        fault(o, "changed the host's x87 control word");
    if ((host_call_status_word_after(call) & X87_EXCEPTION_FLAGS) != HOST_PENDING_FLAGS)
        fault(o, "changed the host's pending x87 exception flags");
#if defined(__x86_64__)
    if (call.mxcsr_after != HOST_MXCSR)
        fault(o, "changed the host's MXCSR");
#endif
}

void check_text(outcome &o, const interface_row &row, const host_call &call,
                const std::map<std::string, const char *> &texts)
{
    o.text = text_answer(call);
    if (o.text == nullptr) {
        fault(o, "answered a null text");
        return;
    }
    o.shown = "\"" + latin1_to_utf8(o.text) + "\"";
    if (row.expected == answer::empty_text && o.text[0] != '\0')
        fault(o, "answered a non-empty text");
    if (row.expected == answer::some_text && o.text[0] == '\0')
        fault(o, "answered the empty text");
    if (row.expected == answer::same_text) {
        auto reference = texts.find(row.reference);
        if (reference != texts.end() && reference->second != o.text)
            fault(o, std::string("answered another text than ") + row.reference);
    }
}

void check_number(outcome &o, const interface_row &row, const host_call &call)
{
    if (row.row->result == result_type::CELL && host_call_result_word(call) == 0) {
        fault(o, "answered a null address");
        return;
    }
    double value = numeric_answer(call, *row.row);
    o.shown = show_reading(value);
    if (std::isnan(value))
        fault(o, "answered NaN");
    if (row.expected == answer::exact && value != row.value)
        fault(o, "answered " + o.shown + ", expected " + show_reading(row.value));
}

outcome check_entry(const driver &lib, const interface_row &row, uint32_t misalign,
                    const std::map<std::string, const char *> &texts)
{
    outcome o;
    const void *entry = find_entry_point(lib, row.row->name);
    if (entry == nullptr) {
        fault(o, "missing");
        return o;
    }
    double value = CHECK_VALUE;
    line_turn turn;  // the line for this call (the result keeps its own address: no copy)
    std::string busy;
    int code = EXIT_METER_BUSY;
    if (!turn.take(&busy, &code))
        stop_without_turn(busy, code);
    host_call call = call_entry(entry, *row.row, CHECK_CHANNEL, value, &value, misalign);
    check_machine_state(o, *row.row, call);
    if (row.row->result == result_type::TEXT)
        check_text(o, row, call, texts);
    else
        check_number(o, row, call);
    if (value != CHECK_VALUE)
        fault(o, "changed the caller's value");
    return o;
}

void report(const export_row &row, const outcome &o, bool verbose)
{
    if (o.faults.empty()) {
        if (verbose)
            printf("ok    %-13s %s\n", row.name, o.shown.c_str());
        return;
    }
    for (const std::string &what : o.faults)
        printf("FAIL  %-13s %s\n", row.name, what.c_str());
}

int check_absent_names(const driver &lib)
{
    int faults = 0;
    for (int i = 0; i < ABSENT_NAMES_SIZE; i++) {
        if (find_entry_point(lib, ABSENT_NAMES[i]) != nullptr) {
            printf("FAIL  %-13s resolves, but the interface has no such entry point\n", ABSENT_NAMES[i]);
            faults++;
        }
    }
    return faults;
}

bool show_every = false;

void add_options(CLI::App &command)
{
    command.add_flag("-v,--verbose", show_every, "show every entry point, not only faults");
}

int run(const invocation &call)
{
    const driver &lib = *call.lib;
    // Native entry points come first in the interface, so the texts that
    // the other forms must repeat are known by the time those are checked.
    std::map<std::string, const char *> texts;
    int failed = 0;
    for (int i = 0; i < EXPORT_COUNT; i++) {
        const export_row &row = EXPORT_ROWS[i];
        outcome o = check_entry(lib, interface_of(row), MISALIGNMENTS[i % 4], texts);
        if (o.text != nullptr)
            texts[row.name] = o.text;
        report(row, o, show_every);
        if (!o.faults.empty())
            failed++;
    }
    int absent_faults = check_absent_names(lib);
    printf("%s: %d entry points, %d ok, %d with faults%s\n", lib.path.c_str(), EXPORT_COUNT,
           EXPORT_COUNT - failed, failed,
           absent_faults ? ", and names that must not resolve do" : "");
    return failed == 0 && absent_faults == 0 ? 0 : EXIT_MISMATCH;
}

}  // namespace

extern const command_row check_command = {
    "check", "call every entry point in its convention and report mismatches", add_options, needs::meter, run};
