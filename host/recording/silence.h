// Whether the meter answers, reading by reading, over one recording run:
// a meter that stops answering is told from a channel that never gives a
// value (a meter without a temperature probe) and from an electrode out of
// range (no pH and no mV, the temperature still read), so that the run can
// say so at once, mark the gap on the plot and end with its own exit code.
//
// The meter is taken for silent once, in a row of readings without a
// value (at least SILENT_AFTER), every channel that gave a value in the
// run has failed; before any value, once SILENT_AFTER readings in a row
// have none. So a meter killed is said within one sample's readings.
#pragma once

#include "recording/sampling.h"

#include <vector>

// A while the meter did not answer, on the run's clock (timed_reading's
// seconds): from its first reading without a value to the first reading
// that gave one again, or to the run's last reading while it lasted.
struct silent_span {
    double from_s = 0, to_s = 0;
    int from_sample = 0;  // the sample of its first reading
    int readings = 0;     // readings without a value in it
    bool lasting = true;  // the meter had not answered again by the run's end
};

class silence_watch {
public:
    // The fewest readings in a row without a value that make a silence.
    static constexpr int SILENT_AFTER = 2;

    enum class change { none, silent, answers };

    // Each reading of the run in the order taken, with its sample's number;
    // answers whether the meter has just gone silent or answers again.
    change take(int sample_number, int32_t channel, const timed_reading &reading);

    bool silent() const { return silent_; }
    // Whether any reading of the run gave a value.
    bool answered_once() const { return answered_once_; }
    int readings() const { return readings_; }
    const std::vector<silent_span> &spans() const { return spans_; }
    // The readings without a value over every span.
    int unanswered() const;

private:
    bool every_answering_channel_failed() const;

    bool gave_value_[CHANNEL_COUNT] = {};
    bool failed_in_row_[CHANNEL_COUNT] = {};
    bool answered_once_ = false, silent_ = false;
    int readings_ = 0;
    int in_a_row_ = 0;
    silent_span pending_;  // the readings in a row not yet taken for silence
    std::vector<silent_span> spans_;
};
