/*
 * Carries a run's samples and titrations to the broker through one queue. start() picks the queue
 * and creates the publisher, so it has to succeed before anything is submitted or stopped. Both
 * kinds of message then pass through submitted(), which remembers the fault that failure_code()
 * later turns into an exit code. end() drains the queue and judges what is left by where it is
 * kept.
 */
#include "recording/broker_feed.h"

#include "broker_options.h"
#include "display.h"

#include "chemistry/titration_report.h"
#include "util/exit_codes.h"

#include <cstdio>

// The store's outbox keeps every message the broker has not taken, as far
// as the disk holds them.
constexpr int64_t OUTBOX_WITHOUT_LIMIT = INT64_MAX;

broker_feed::broker_feed(std::string bench, int64_t queue_limit) : bench_(std::move(bench)), in_memory_(queue_limit)
{
}

int broker_feed::exit_code_of(publish_fault fault) const
{
    // With an outbox the store knows what went wrong and gives its own exit code.
    if (fault == publish_fault::queue_failed)
        return outbox_ ? store_exit_code(outbox_->failure()) : EXIT_OUTPUT;
    return broker_exit_code(fault);
}

int broker_feed::start(const publisher_options &settings, recording_run &run, int64_t *left_before)
{
    const recording &record = run.record();
    // The outbox works on the run's store through a plain pointer, so the store has to outlive its
    // use here.
    if (record.store)
        outbox_ = std::make_unique<store_outbox>(record.store.get(), OUTBOX_WITHOUT_LIMIT);
    message_queue *queue = outbox_ ? static_cast<message_queue *>(outbox_.get()) : &in_memory_;
    std::string why;
    *left_before = 0;
    // Counted before the publisher exists, so that the number holds only what was waiting before
    // this run.
    if (!queue->waiting(left_before, &why))
        return run.give_back(why, exit_code_of(publish_fault::queue_failed));
    publisher_ = std::make_unique<mqtt_publisher>(settings, queue);
    publish_status status;
    if (!publisher_->start(&status))
        return run.give_back(status.sentence, exit_code_of(status.fault));
    return EXIT_DONE;
}

int broker_feed::end(int drain_ms, bool quiet, const std::string &db)
{
    // Stopped first, so that a fault met while draining is seen by the health check below.
    int64_t left = stop(drain_ms);
    publish_status status;
    if (!publisher_->healthy(&status))
        return refuse(status.sentence, exit_code_of(status.fault));
    if (left > 0 && on_disk()) {
        if (!quiet)
            fprintf(stderr, "vantrel: %lld messages wait in the outbox of %s for the next run\n",
                    static_cast<long long>(left), db.c_str());
        return EXIT_DONE;
    }
    // What waits in memory ends with the process, so here a remainder is a failure, while on disk
    // it is not.
    if (left > 0)
        return refuse("the broker did not take the last " + std::to_string(left) + " messages, which are lost",
                      EXIT_BROKER_UNREACHABLE);
    return EXIT_DONE;
}

bool broker_feed::submitted(bool queued, const publish_status &status, std::string *why)
{
    // A refused message keeps the status of its submit; for a queued one the publisher's health is
    // asked too, and its fault is reported instead.
    publish_status fault = status;
    if (queued && publisher_->healthy(&fault))
        return true;
    fault_ = fault.fault;
    *why = fault.sentence;
    return false;
}

bool broker_feed::titration(published_titration t, std::string *why)
{
    // The first titration message has seq 1. The number is used up even when the submit fails.
    t.seq = ++titration_seq_;
    publish_status status;
    return submitted(publisher_->submit(t, &status), status, why);
}

sink_answer broker_feed::to_broker::take(const sample &s, std::string *why)
{
    published_sample out;
    out.time = s.readings[0].time;
    out.seq = s.number;
    out.bench = feed_.bench_;
    // Both tables follow the channel order pH, millivolts, temperature; a change of that order has
    // to be made here too.
    double *values[CHANNEL_COUNT] = {&out.ph, &out.mv, &out.celsius};
    bool *has[CHANNEL_COUNT] = {&out.has_ph, &out.has_mv, &out.has_celsius};
    for (int32_t channel = 0; channel < CHANNEL_COUNT; channel++) {
        *has[channel] = has_value(s.readings[channel]);
        *values[channel] = s.readings[channel].value;
    }
    publish_status status;
    return feed_.submitted(feed_.publisher_->submit(out, &status), status, why) ? sink_answer::more
                                                                               : sink_answer::failed;
}

published_titration titration_message(const std::vector<titration_point> &points, double ml,
                                      const std::string &time, bool finished, const analysis_request &request)
{
    published_titration t;
    t.time = time;
    t.finished = finished;
    t.ml = ml;
    for (const titration_point &p : points)
        t.points.push_back({p.ml, p.ph});
    titration_report report = analyse_report(points, request);
    t.equivalence_ml = report.equivalence_ml;
    t.equivalence_ph = report.equivalence_ph;
    t.words = report_words(report, request);
    return t;
}
