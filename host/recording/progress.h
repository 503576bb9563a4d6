// The progress line of a run that samples, on the terminal: one line a
// sample, rewritten in place on a terminal ("\r"), a line each otherwise.
#pragma once

#include "recording/sampling.h"

#include <functional>
#include <string>

class progress_sink : public sample_sink {
public:
    // What follows the readings (the calibrated pH), empty for nothing.
    using note_of = std::function<std::string(const sample &s)>;

    // COUNTED: the sample's number of COUNT (0: until interrupted, "-")
    // and its seconds, as log shows them; else its number alone.
    progress_sink(bool counted, int count, note_of note = nullptr);
    sink_answer take(const sample &s, std::string *why) override;

    // A line of its own (a warning) while a progress line may stand
    // unended on the terminal: that line ended first.
    static void end_line();

private:
    static bool open_;
    bool counted_;
    int count_;
    note_of note_;
};
