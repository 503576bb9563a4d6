/*
 * Keeps a session in memory and answers for it in JSON and CSV. add() numbers each sample, lets
 * titration_reading() decide whether it is a titration's reading, and has record_reading() extend
 * the curve and its analysis. The control calls change the same titration, and the viewers read it
 * through after() and the JSON methods. One mutex covers all that changes; it is not recursive, so
 * the private methods expect it held and must not call the public ones. The state's version rises
 * with each change of label or titration, and every sample sent carries it.
 */
#include "live_session.h"

#include "chemistry/chemistry.h"
#include "util/json_text.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Pairs up to the shorter of the two lists: two points give [[x0,y0],[x1,y1]], and none gives [].
std::string pairs_json(const std::vector<double> &x, const std::vector<double> &y)
{
    std::string out = "[";
    for (size_t i = 0; i < x.size() && i < y.size(); i++)
        out += (i ? ",[" : "[") + json_number(x[i]) + "," + json_number(y[i]) + "]";
    return out + "]";
}

control_answer refused(int status, const std::string &why)
{
    return {status, "{\"error\": " + json_string(why) + "}"};
}

}  // namespace

analysis_request analysis_request_of(const titration_request &r, const titration_series &series)
{
    analysis_request request;
    request.sample_ml = r.amounts.sample_ml;
    request.titrant_molar = r.amounts.titrant_molar;
    request.celsius = series.celsius_mean();
    return request;
}

const char *sample_status(const taken_sample &s)
{
    // Each test counts as 0 or 1, so a pH and a temperature without mV make 2, which is
    // "incomplete".
    int values = !std::isnan(s.ph) + !std::isnan(s.mv) + !std::isnan(s.celsius);
    return values == 3 ? "ok" : values == 0 ? "no value" : "incomplete";
}

std::string sample_json(const live_sample &s, uint64_t state_version)
{
    const taken_sample &t = s.taken;
    return "{\"time\":" + json_string(t.time) + ",\"seq\":" + std::to_string(s.seq) + ",\"ph\":" +
           json_number(t.ph) + ",\"mv\":" + json_number(t.mv) + ",\"celsius\":" + json_number(t.celsius) +
           ",\"status\":" + json_string(sample_status(t)) + ",\"seconds\":" + json_fixed(t.seconds, 3) +
           ",\"ml\":" + json_number(s.ml) + ",\"calibrated_ph\":" + json_fixed(t.calibrated_ph, 3) +
           ",\"state\":" + std::to_string(state_version) + "}";
}

live_session::live_session(std::string csv_header, double interval_s, double burette_ml)
    : csv_header_(std::move(csv_header)), interval_s_(interval_s), burette_ml_(burette_ml)
{
}

uint64_t live_session::add(const taken_sample &s, titration_step *step)
{
    // The number is the count after the sample is stored, so sample N sits at index N - 1; after()
    // relies on that.
    uint64_t seq;
    {
        std::lock_guard<std::mutex> hold(lock_);
        seq = samples_.size() + 1;
        double ml = NAN;
        // Decided before the sample is stored, because its volume is stored with it, and because a
        // rate titration past its limit ends here: *step then says running false and reading
        // false.
        bool reading = titration_reading(s, &ml);
        samples_.push_back(live_sample{seq, s, ml});
        if (reading)
            record_reading(samples_.back());
        if (step != nullptr)
            *step = {titrations_started_, titration_.running, reading, ml, titration_.request};
    }
    // Woken after the lock is let go, so that the viewers need not wait for it again at once.
    arrived_.notify_all();
    return seq;
}

void live_session::close()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    // All the waiting viewers must wake, as each one has its own stream to end.
    arrived_.notify_all();
}

uint64_t live_session::last_seq() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return samples_.size();
}

std::vector<stream_event> live_session::after(uint64_t seq, int wait_ms, bool *closed) const
{
    // The wait gives up the lock while it sleeps, so add() can get in. The condition is tested
    // first: a viewer that is behind gets its samples without waiting.
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, std::chrono::milliseconds(wait_ms),
                      [&] { return closed_ || samples_.size() > seq; });
    *closed = closed_;
    // Starting at index SEQ skips exactly the samples had: after 2 comes index 2, which is sample
    // 3. A SEQ past the last gives an empty list. The version sent is the present one, also for
    // samples taken before the state changed.
    std::vector<stream_event> events;
    for (uint64_t i = seq; i < samples_.size(); i++)
        events.push_back({samples_[i].seq, sample_json(samples_[i], state_version_)});
    return events;
}

std::string live_session::latest_json() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return samples_.empty() ? "null" : sample_json(samples_.back(), state_version_);
}

std::string live_session::session_json() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // Built under one hold of the lock, so that the titration, the version and the samples belong
    // to the same moment.
    std::string out = "{" + state_fields_locked() + ",\"interval\":" + json_number(interval_s_) + ",\"samples\":[";
    for (size_t i = 0; i < samples_.size(); i++)
        out += (i ? "," : "") + sample_json(samples_[i], state_version_);
    return out + "]}";
}

std::string live_session::state_json() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return "{" + state_fields_locked() + "}";
}

session_label live_session::label() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return {name_, note_};
}

std::string live_session::state_fields_locked() const
{
    return "\"state\":" + std::to_string(state_version_) + ",\"name\":" + json_string(name_) +
           ",\"note\":" + json_string(note_) + ",\"titration\":" + titration_json_locked();
}

std::string live_session::titration_json_locked() const
{
    const titration &t = titration_;
    // A titration that has ended is still shown, until the next start replaces it; null means that
    // none was ever started.
    if (!t.running && !t.run_once)
        return "null";
    bool at_rate = t.request.mode == titration_mode::at_rate;
    std::vector<double> ml, ph;
    for (const titration_point &p : t.series.points()) {
        ml.push_back(p.ml);
        ph.push_back(p.ph);
    }
    // The curve is worked out anew at every call. It has volumes of its own, so its slopes are
    // paired with curve.ml and not with the readings' volumes.
    smoothed_curve curve = smooth_curve(prepared_points(t.series.points()));
    // analysis_json is JSON already, "null" until the first reading, and goes in as it is; quoting
    // it would turn the object into a string.
    return std::string("{\"running\":") + (t.running ? "true" : "false") + ",\"mode\":" + (at_rate ? "\"rate\"" : "\"hand\"") +
           ",\"rate_ml_per_minute\":" + (at_rate ? json_number(t.request.rate_ml_per_minute) : "null") +
           ",\"ml\":" + json_number(t.hand_ml) + ",\"points\":" + pairs_json(ml, ph) +
           ",\"derivative\":" + pairs_json(curve.ml, curve.slope) + ",\"analysis\":" + t.analysis_json + "}";
}

// Says whether the sample is a reading and sets *ml only where it is worked out; the caller starts
// it at NaN. Called with the lock held, once a sample, since it uses up the reading that is due.
bool live_session::titration_reading(const taken_sample &s, double *ml)
{
    titration &t = titration_;
    if (!t.running)
        return false;
    if (t.request.mode == titration_mode::by_hand) {
        // A sample that began before the volume was entered shows the
        // solution before that addition.
        if (!t.reading_wanted || s.began < t.wanted_since)
            return false;
        // One entered volume gives one reading: later samples are passed over until
        // record_volume() asks again.
        t.reading_wanted = false;
        *ml = t.hand_ml;
        return true;
    }
    // The first sample after the start is volume 0. At 2 mL/min, a sample 90 s later is at 2 * 90
    // / 60 = 3 mL.
    if (std::isnan(t.start_seconds))
        t.start_seconds = s.seconds;
    *ml = t.request.rate_ml_per_minute * (s.seconds - t.start_seconds) / 60.0;
    // A sample exactly at the limit still counts; the first one beyond it ends the titration and
    // is kept as a plain sample, its volume back to NaN.
    if (t.request.max_ml > 0.0 && *ml > t.request.max_ml) {
        *ml = NAN;
        end_titration();
        return false;
    }
    // Kept so that the page's "ml" shows the last reading's volume at a rate too.
    t.hand_ml = *ml;
    return true;
}

// The reading as titrate writes it, and the analysis of the curve so far.
void live_session::record_reading(const live_sample &s)
{
    // By hand the clock starts here, at the first reading taken; at a rate titration_reading() has
    // set it already. Either way the first row is at 0 s.
    titration &t = titration_;
    if (std::isnan(t.start_seconds))
        t.start_seconds = s.taken.seconds;
    titration_row row{s.taken.time, s.taken.seconds - t.start_seconds, s.ml, s.taken.ph, s.taken.mv,
                      s.taken.celsius};
    t.csv_rows += t.series.add(&row);
    // The whole analysis, as analyze gives it for the same readings: at the
    // pace of a titration its fit takes milliseconds.
    analysis_request request = analysis_request_of(t.request, t.series);
    // The amounts are tested below as "not above 0", which also catches NaN, the value of an
    // amount left out.
    titration_report report = analyse_report(t.series.points(), request);
    // The page asks for the amounts in its own boxes, not in options.
    if (!(request.sample_ml > 0.0) || !(request.titrant_molar > 0.0))
        report.concentration_problem =
            "type the sample's volume (mL) and the titrant's concentration (mol/L) in the boxes before Start to "
            "compute it";
    t.analysis_json = "{\"summary\":" + report_json(report, request) + ",\"words\":" +
                      json_string(report_words(report, request)) + "}";
    // Raised before add() wakes the viewers, so the reading's own event already carries the new
    // version.
    state_version_++;
}

// Only stops the readings: the points, the rows and the analysis stay for the page and the
// download. The lock must be held.
void live_session::end_titration()
{
    titration_.running = false;
    titration_.reading_wanted = false;
    state_version_++;
}

std::string live_session::csv() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string out = csv_header_;
    for (const live_sample &s : samples_)
        out += s.taken.csv_row;
    return out;
}

std::string live_session::titration_csv() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // Empty stands for "never run"; a titration without a reading yet gives the header alone.
    if (!titration_.running && !titration_.run_once)
        return "";
    return TITRATION_CSV_HEADER + titration_.csv_rows;
}

control_answer live_session::start_titration(const titration_request &request)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (titration_.running)
        return refused(409, "a titration is under way: stop it first");
    // Clears the last titration's points, rows and analysis. The count of titrations lies outside
    // the struct, so it goes on rising and tells one run from the next.
    titration_ = titration{};
    titration_.running = true;
    titration_.run_once = true;
    titration_.request = request;
    titrations_started_++;
    // By hand, the first reading is the sample before any titrant.
    titration_.reading_wanted = request.mode == titration_mode::by_hand;
    // On the same clock as a sample's began, so a sample already being read at the start is not
    // taken as the 0 mL reading.
    titration_.wanted_since = monotonic_seconds();
    state_version_++;
    return {200, titration_json_locked()};
}

control_answer live_session::record_volume(double ml)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!titration_.running || titration_.request.mode != titration_mode::by_hand)
        return refused(409, "no titration by hand is under way");
    // A new volume now would overwrite the one still awaiting its reading, and that point of the
    // curve would be lost.
    if (titration_.reading_wanted) {
        char sentence[120];
        snprintf(sentence, sizeof sentence, "the reading at %.2f mL is not taken yet: enter the next volume once it is",
                 titration_.hand_ml);
        return refused(409, sentence);
    }
    std::string refusal = burette_refusal(ml, titration_.hand_ml, burette_ml_);
    if (!refusal.empty())
        return refused(400, refusal);
    // Changed only once every refusal is past, so a refused volume leaves the titration as it was.
    titration_.hand_ml = ml;
    titration_.reading_wanted = true;
    titration_.wanted_since = monotonic_seconds();
    state_version_++;
    return {200, titration_json_locked()};
}

control_answer live_session::stop_titration()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!titration_.running)
        return refused(409, "no titration is under way");
    end_titration();
    return {200, titration_json_locked()};
}

control_answer live_session::set_label(const std::string &name, const std::string &note)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        name_ = name;
        note_ = note;
        // Wakes no one: an open stream learns of the new version with the next sample.
        state_version_++;
    }
    return {200, "{\"name\":" + json_string(name) + ",\"note\":" + json_string(note) + "}"};
}
