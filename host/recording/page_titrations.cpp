/*
 * Keeps each titration run from the page as its own session in the store that serve already
 * records to. follow() is called for each sample and moves between two states, open and not open:
 * it ends a titration that stopped or was replaced, begins one at its first reading, and records
 * the readings in between. finish() also has to be called when serving ends, or an open session
 * stays without its analysis and end.
 */
#include "recording/page_titrations.h"

#include "util/exit_codes.h"

#include <cmath>

page_titrations::page_titrations(const record_options &options, const recording &serving, const std::string &port)
    : options_(options), serving_(serving), port_(port)
{
}

bool page_titrations::follow(const sample &s, const titration_step &step, const live_session &session, std::string *why)
{
    if (serving_.store == nullptr)
        return true;
    // Tested before the reading, so that a sample without one still closes a stopped titration.
    if (open_ && (step.titration != number_ || !step.running) && !finish(why))
        return false;
    if (!step.reading)
        return true;
    if (!open_ && !begin(step, session.label(), s, why))
        return false;
    return record(s, step.ml, why);
}

bool page_titrations::finish(std::string *why)
{
    if (!open_)
        return true;
    // Cleared before the store is used, so that after a failure a second call does not try to end
    // the session again.
    open_ = false;
    store_status failure;
    if (!series_.points().empty()) {
        analysis_request request = analysis_request_of(started_, series_);
        titration_run run;
        if (started_.mode == titration_mode::at_rate) {
            run.rate_ml_per_minute = started_.rate_ml_per_minute;
            run.max_ml = started_.max_ml > 0 ? started_.max_ml : NAN;
        }
        if (!titration_.store->save_titration(titration_.session, titration_record(series_.points(), request, "best", run),
                                              &failure))
            return failed(failure, why);
    }
    return titration_.store->end_session(titration_.session, &failure) || failed(failure, why);
}

bool page_titrations::begin(const titration_step &step, const session_label &label, const sample &first, std::string *why)
{
    // A copy, so that the page's name and note hold for this titration alone.
    record_options metadata = options_;
    if (!label.name.empty())
        metadata.sample = label.name;
    if (!label.note.empty())
        metadata.note = label.note;
    // Shares serve's store, while begin_session() writes the new session into this copy and leaves
    // serve's own untouched.
    titration_ = serving_;
    store_status failure;
    if (!titration_.store->begin_session(recording_info(metadata, "titrate", port_, titration_),
                                         &titration_.session, &failure))
        return failed(failure, why);
    open_ = true;
    number_ = step.titration;
    started_ = step.request;
    start_seconds_ = first.readings[0].seconds;
    readings_ = 0;
    series_ = titration_series{};
    return true;
}

// The reading as the titration's own sample, numbered and timed from
// its first, as the page's titration CSV has it.
bool page_titrations::record(const sample &s, double ml, std::string *why)
{
    // Serve's samples 41 and 42 at 200 and 205 s become readings 1 and 2 at 0 and 5 s. All
    // channels are shifted by the same start, so their small offsets within a sample remain.
    sample own = s;
    own.number = ++readings_;
    for (timed_reading &r : own.readings)
        r.seconds -= start_seconds_;
    // Stored first, so that the analysis at the end covers only readings the store has taken.
    if (!record_sample(titration_, own, ml, &code_, why))
        return false;
    auto value = [](const timed_reading &r) { return has_value(r) ? r.value : NAN; };
    titration_row row{own.readings[0].time, own.readings[0].seconds, ml, value(own.readings[0]),
                      value(own.readings[1]), value(own.readings[2])};
    series_.keep(row);
    return true;
}

bool page_titrations::failed(const store_status &failure, std::string *why)
{
    code_ = store_exit_code(failure);
    *why = failure.sentence;
    return false;
}
