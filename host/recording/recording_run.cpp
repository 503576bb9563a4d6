/*
 * Carries one recording from its opened outputs to a single exit code. open() begins the store
 * session before the CSV and the plot, run() wires the sinks and the silence watch into a sampling
 * loop that lives for that call, and finish() turns the outcome into the answer. The session in
 * record_, the failure code in store_code_ and the history in silence_ outlast the loop, so later
 * calls can read them. After a success finish() leaves the session open, and end() has to follow.
 */
#include "recording/recording_run.h"

#include "display.h"
#include "recording/progress.h"

#include "util/exit_codes.h"

#include <cmath>
#include <cstdio>

// The store's sink: each sample in one transaction, on the disk before any
// other sink sees it.
class recording_run::to_store : public sample_sink {
public:
    explicit to_store(recording_run &run) : run_(run) {}
    sink_answer take(const sample &s, std::string *why) override
    {
        // NaN stands when no volume callback is set, so the sample is stored without a volume. A
        // callback answering false ends the run before the store sees the sample.
        double ml = NAN;
        if (run_.volume_ && !run_.volume_(s, &ml))
            return sink_answer::enough;
        return record_sample(run_.record_, s, ml, &run_.store_code_, why) ? sink_answer::more : sink_answer::failed;
    }
    int failure_code() const override { return run_.store_code_; }

private:
    recording_run &run_;
};

namespace {

// The meter's silence said at once, in one line each way, whatever -q.
void say_change(silence_watch::change change, const silence_watch &watch)
{
    if (change == silence_watch::change::none)
        return;
    progress_sink::end_line();
    // The early return above matters here: back() needs at least one span, and a watch that has
    // seen no silence has none.
    const silent_span &span = watch.spans().back();
    if (change == silence_watch::change::silent)
        fprintf(stderr, "vantrel: the meter is not answering (since sample %d): its readings have no value "
                        "until it answers again\n", span.from_sample);
    else
        fprintf(stderr, "vantrel: the meter answers again, after %d %s without a value\n", span.readings,
                span.readings == 1 ? "reading" : "readings");
}

}  // namespace

recording_run::recording_run(std::string kind) : kind_(std::move(kind)) {}

void recording_run::add_options(CLI::App &command, bool calibrated)
{
    add_record_options(&command, &options_);
    if (calibrated)
        add_calibrated_options(&command, &options_);
}

int recording_run::open(const std::string &port, bool quiet, const run_files &files)
{
    if (int refused = check_series_files({files.csv, files.plot, options_.db}))
        return refused;
    // The store before the CSV: a store refused or held leaves no CSV
    // behind.
    if (int code = start_recording(options_, kind_, port, quiet, &record_); code != EXIT_DONE)
        return code;
    if (files.csv.empty())
        return EXIT_DONE;
    if (int code = open_series_files({files.csv, files.plot, options_.db}, files.choice, files.header, &csv_, &plot_)) {
        // The session has already begun by now, so a refused CSV or plot must take it back, or the
        // store would keep a session without samples.
        abandon_recording(&record_);
        return code;
    }
    return EXIT_DONE;
}

int recording_run::give_back(const std::string &why, int code)
{
    refuse(why, code);
    csv_.discard();
    plot_.discard();
    abandon_recording(&record_);
    return code;
}

run_outcome recording_run::run(const driver &lib, const run_body &body)
{
    // The loop keeps a bare pointer to this sink. Declared before the loop, it is destroyed after
    // it.
    to_store store(*this);
    sampling_loop loop([&lib](int32_t channel, double *value, std::string *why, int *code) {
        return read_channel_in_turn(lib, reading_form::native, channel, value, why, code);
    });
    loop.watch_readings([this](int number, int32_t channel, const timed_reading &reading) {
        say_change(silence_.take(number, channel, reading), silence_);
    });
    if (record_.store != nullptr)
        loop.add_sink(&store);
    for (sample_sink *sink : sinks_)
        loop.add_sink(sink);
    return body(loop);
}

int recording_run::finish(const run_outcome &taken, const char *row_name)
{
    bool rows = csv_.is_open();
    // Rows closed well, or no CSV at all, return with the session still open for end(). Rows that
    // fail at this point turn the good run into a failed one: the plot goes, the session ends
    // here, and the answer is EXIT_OUTPUT whatever end() says.
    if (!taken.failed) {
        if (!rows || finish_rows(&csv_, false, "", row_name))
            return EXIT_DONE;
        plot_.discard();
        end();
        return EXIT_OUTPUT;
    }
    plot_.discard();
    // A row not written is said with the rows on disk; anything else in
    // its own sentence, the rows closed whole behind it.
    if (rows && taken.code == EXIT_OUTPUT) {
        finish_rows(&csv_, true, taken.why, row_name);
    } else {
        // The reason close() gives is dropped, because the run has already failed for taken.why
        // and that is the sentence to show.
        std::string ignored;
        if (rows)
            csv_.close(&ignored);
        refuse(taken.why, taken.code);
    }
    // The session ends behind any failure but the store's own.
    bool store_failed = taken.code >= EXIT_STORE_NOT_OURS && taken.code <= EXIT_STORE_FULL;
    // The test treats the codes from EXIT_STORE_NOT_OURS to EXIT_STORE_FULL as one unbroken range,
    // so a new store code has to lie between them.
    if (!store_failed)
        end();
    // A failed run cannot answer success: a code left at EXIT_DONE becomes EXIT_OUTPUT.
    return taken.code != EXIT_DONE ? taken.code : EXIT_OUTPUT;
}

int recording_run::end() { return end_recording(&record_); }

int recording_run::missing_code() const
{
    // Tested first, so a run without any value is not reported as a mere silence. A run stopped
    // before its first reading has readings() at 0 and passes on to the span test.
    if (silence_.readings() > 0 && !silence_.answered_once())
        return EXIT_NO_VALUE;
    return silence_.spans().empty() ? EXIT_DONE : EXIT_METER_SILENT;
}

int recording_run::say_missing(const std::string &then) const
{
    int code = missing_code();
    if (code == EXIT_NO_VALUE)
        return refuse("not a single reading gave a value" + then + ": is the meter connected and switched on?", code);
    if (code == EXIT_DONE)
        return code;
    const std::vector<silent_span> &spans = silence_.spans();
    std::string counted = std::to_string(silence_.unanswered()) + " of " + std::to_string(silence_.readings()) +
                          " readings have no value (every sample taken is written)";
    // Index 0 exists here, since EXIT_METER_SILENT is answered just when there are spans. One
    // ended silence from sample 4 reads "stopped answering at sample 4 and answered again: 3 of 30
    // readings have no value".
    std::string from = std::to_string(spans[0].from_sample);
    if (spans.size() == 1)
        return refuse("the meter stopped answering at sample " + from +
                          (spans[0].lasting ? ": " : " and answered again: ") + counted,
                      code);
    return refuse("the meter stopped answering " + std::to_string(spans.size()) + " times, first at sample " + from +
                      ": " + counted,
                  code);
}

int recording_run::save_titration(const stored_titration &titration)
{
    if (record_.store == nullptr)
        return EXIT_DONE;
    store_status why;
    if (!record_.store->save_titration(record_.session, titration, &why))
        return store_failed(why);
    return EXIT_DONE;
}
