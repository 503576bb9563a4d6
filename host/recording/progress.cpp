/*
 * Prints each sample on stderr. On a terminal the line is left unended for the next one to
 * overwrite, and a flag shared by all sinks remembers this, so that end_line() can finish it
 * before other text is printed.
 */
#include "recording/progress.h"

#include "display.h"

#include <cstdio>
#include <unistd.h>

bool progress_sink::open_ = false;

void progress_sink::end_line()
{
    if (open_)
        fputc('\n', stderr);
    open_ = false;
}

progress_sink::progress_sink(bool counted, int count, note_of note)
    : counted_(counted), count_(count), note_(std::move(note))
{
}

sink_answer progress_sink::take(const sample &s, std::string *)
{
    bool terminal = isatty(STDERR_FILENO);
    char head[64];
    // Sample 3 of 10 at 12.5 s starts with "[3/10]   12.50s".
    if (counted_)
        snprintf(head, sizeof head, "[%d/%s] %7.2fs  ", s.number, count_ > 0 ? std::to_string(count_).c_str() : "-",
                 s.readings[0].seconds);
    else
        snprintf(head, sizeof head, "[%d] ", s.number);
    std::string note = note_ ? note_(s) : "";
    fprintf(stderr, "%s%spH %-8s mV %-8s T %-6s%s%s", terminal ? "\r" : "", head,
            show_reading(s.readings[0].value).c_str(), show_reading(s.readings[1].value).c_str(),
            show_reading(s.readings[2].value).c_str(), note.c_str(), terminal ? "" : "\n");
    // Redirected output has already ended its line.
    open_ = terminal;
    return sink_answer::more;
}
