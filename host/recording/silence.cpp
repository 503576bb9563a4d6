/*
 * Sorts a run's readings into answered and silent stretches. Each reading goes through take, which
 * gathers a row of failures in pending_ and copies it to spans_ only once it counts as a silence;
 * from then on the last span grows in place until a value ends it.
 */
#include "recording/silence.h"

silence_watch::change silence_watch::take(int sample_number, int32_t channel, const timed_reading &reading)
{
    readings_++;
    if (has_value(reading)) {
        gave_value_[channel] = true;
        answered_once_ = true;
        in_a_row_ = 0;
        for (bool &failed : failed_in_row_)
            failed = false;
        if (!silent_)
            return change::none;
        silent_ = false;
        spans_.back().to_s = reading.seconds;
        spans_.back().lasting = false;
        return change::answers;
    }
    // A channel that never gave a value while others did says nothing of
    // the meter: it neither counts nor breaks a row.
    if (answered_once_ && !gave_value_[channel])
        return change::none;
    if (silent_) {
        spans_.back().to_s = reading.seconds;
        spans_.back().readings++;
        return change::none;
    }
    // The span starts at the row's first failure, not at the one that confirms it: failures at 10
    // s and 11 s can make a span from 10 to 11 with 2 readings.
    if (in_a_row_++ == 0)
        pending_ = silent_span{reading.seconds, reading.seconds, sample_number, 0, true};
    pending_.to_s = reading.seconds;
    pending_.readings++;
    failed_in_row_[channel] = true;
    if (in_a_row_ < SILENT_AFTER || !every_answering_channel_failed())
        return change::none;
    silent_ = true;
    spans_.push_back(pending_);
    return change::silent;
}

bool silence_watch::every_answering_channel_failed() const
{
    // Before any value no channel is in gave_value_, so this answers true and SILENT_AFTER alone
    // decides.
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++)
        if (gave_value_[channel] && !failed_in_row_[channel])
            return false;
    return true;
}

int silence_watch::unanswered() const
{
    int missing = 0;
    for (const silent_span &span : spans_)
        missing += span.readings;
    return missing;
}
