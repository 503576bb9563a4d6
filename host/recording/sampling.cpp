/*
 * Reads the channels in turn into a sample, passes it through the sinks and paces the next one.
 * run_samples() drives take_sample() and then asks its between_samples callback whether to go on.
 * The loop object holds what they share: the count, the start moment and the stop request.
 */
#include "sampling.h"

#include "util/exit_codes.h"
#include "util/time_format.h"

#include "vantrel.h"

bool has_value(const timed_reading &reading) { return reading.value != VANTREL_NO_VALUE; }

int sample_sink::failure_code() const { return EXIT_OUTPUT; }

sampling_loop::sampling_loop(channel_reader reader) : reader_(std::move(reader)), start_(monotonic_seconds()) {}

void sampling_loop::add_sink(sample_sink *sink) { sinks_.push_back(sink); }

bool sampling_loop::stop_requested() const { return stops_.requested(); }

sink_answer sampling_loop::take_sample(sample *out, std::string *why, int *code)
{
    out->number = ++taken_;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++) {
        timed_reading &reading = out->readings[channel];
        reading.started = wall_clock_now();
        double now = monotonic_seconds();
        // The constructor's start moment is replaced at the first reading, so that reading has
        // seconds 0 and pacing counts from it.
        if (taken_ == 1 && channel == 0)
            start_ = now;
        reading.time = iso8601_local(reading.started);
        reading.seconds = now - start_;
        reading.began = now;
        if (!reader_(channel, &reading.value, why, code)) {
            // The number is given back, so numbering keeps no gap if sampling goes on.
            taken_--;
            return sink_answer::failed;
        }
        if (watch_)
            watch_(out->number, channel, reading);
    }
    sink_answer answer = sink_answer::more;
    // A failure keeps the sample from later sinks, though earlier ones have it. An answer of
    // enough still lets the remaining sinks take it.
    for (sample_sink *sink : sinks_) {
        sink_answer said = sink->take(*out, why);
        if (said == sink_answer::failed) {
            *code = sink->failure_code();
            return said;
        }
        if (said == sink_answer::enough)
            answer = said;
    }
    return answer;
}

void sampling_loop::wait_until(double moment)
{
    double left = moment - monotonic_seconds();
    // A moment already past becomes a zero pause, since a timespec must not be negative. For 2.25
    // s left the split is 2 s and 250000000 ns.
    if (left < 0)
        left = 0;
    timespec pause;
    pause.tv_sec = static_cast<time_t>(left);
    pause.tv_nsec = static_cast<long>((left - static_cast<double>(pause.tv_sec)) * 1e9);
    stops_.pause(pause);
}

between_samples every(double interval_s)
{
    return [interval_s](sampling_loop &loop, const sample &last) {
        // Counting from the start keeps delays from adding up: at 5 s, sample 4 is due at start +
        // 15 even if sample 3 ran late.
        loop.wait_until(loop.start() + last.number * interval_s);
        return true;
    };
}

run_outcome run_samples(sampling_loop &loop, int count, const between_samples &next)
{
    run_outcome outcome;
    while (!loop.stop_requested() && (count == 0 || outcome.taken < count)) {
        sample s;
        sink_answer answer = loop.take_sample(&s, &outcome.why, &outcome.code);
        if (answer == sink_answer::failed) {
            outcome.failed = true;
            return outcome;
        }
        outcome.taken = s.number;
        // Returning here leaves stopped false, which tells a complete run from one cut short.
        if (answer == sink_answer::enough || (count > 0 && outcome.taken == count))
            return outcome;
        // A stop that came during the sample ends the run here, whatever
        // comes between samples (a pump's pace has no wait of its own).
        loop.wait_until(0);
        if (loop.stop_requested() || !next(loop, s))
            break;
    }
    outcome.stopped = true;
    return outcome;
}
