// The record store: every session, sample, titration, electrode check and
// calibration in one SQLite file (the schema in store/schema.h), and the
// publisher's outbox. Write-ahead logging, so that others read while a
// session writes; one transaction a sample, committed to the disk before
// the call returns, so that a killed session or a lost power supply leaves
// every sample but at most the one being taken. Every value is bound,
// never pasted into SQL.
//
// One record_store may be shared by threads (a publisher queues from its
// sampling loop and marks sent from the client's thread): each call holds
// the store's lock, so that the transactions of two calls never mix.
//
// Every call that can fail answers false and says why in a store_status:
// what went wrong as a fault (the host maps it to an exit code) and one
// sentence for the user. A failed call leaves the file as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

enum class store_fault {
    none,
    not_ours,       // not an SQLite file, or another program's
    newer,          // written by a newer version of vantrel
    cannot_write,   // cannot be created, opened or written (read-only folder, permission)
    busy,           // held by another writer past the busy timeout
    full,           // the disk is full
    missing,        // reading: no such file, or no such session
};

struct store_status {
    store_fault fault = store_fault::none;
    std::string sentence;
};

// How long a writer waits for another one by default, in milliseconds.
constexpr int STORE_BUSY_MS = 5000;

struct session_info {
    std::string kind;       // log, titrate, electrode, serve, publish
    std::string bench, device;
    std::string sample, group, note;   // as the user gave them, any bytes
    int64_t calibration = 0;           // the calibration in use, 0 for none
};

// One channel's reading of a sample. Times are ISO 8601 text as the tools
// write them; an empty time is stored as NULL.
struct stored_reading {
    double value;           // NaN when the reading gave none
    std::string time;
    double seconds;         // since the session's first reading; NaN: none
};

constexpr int STORED_CHANNELS = 3;  // ph, mv, celsius

struct stored_sample {
    int64_t seq = 0;
    double ml;              // NaN outside titrations
    stored_reading readings[STORED_CHANNELS];
    double calibrated_ph;   // NaN when not computed
};

struct stored_session {
    int64_t id = 0;
    session_info info;
    std::string started, ended;     // ended empty while running or when cut short
    int64_t samples = 0;
    std::string result;             // in a few words: the titration's or the check's result
};

struct stored_titration {
    std::string options_json, analysis_json;
    int equivalences = 0;
    double equivalence_ml, equivalence_ph, pka, analyte_molar;  // NaN when not found
};

struct stored_buffer {
    double nominal_ph, ph, mv, celsius;
};

struct stored_check {
    std::vector<stored_buffer> buffers;
    double celsius, slope_percent, slope_mv, offset_mv;
    std::string verdict;
};

struct stored_calibration {
    int64_t id = 0;
    int64_t session = 0;
    std::string saved;      // ISO 8601 UTC
    double slope_percent, offset_mv, celsius;
    std::string bench;      // the electrode check's bench
};

struct outbox_message {
    int64_t id;
    std::string topic, payload;
    int64_t seq;
};

enum class push_result { queued, full, failed };

// A bench's run as the class view knows it from the broker: the lab, the
// bench and the run's own identifier (seq starts at 1 in every run).
struct bench_run {
    std::string lab, bench, run;
};

// A bench's sample as the broker brought it: its time as the bench wrote
// it, ISO 8601 with its offset; NaN for a channel without a value.
struct bench_sample {
    int64_t seq = 0;
    std::string time;
    double ph, mv, celsius;
};

// What an import did: sessions new to the store, sessions it held already,
// and the samples, checks and titrations it added to either.
struct import_counts {
    int64_t sessions_taken = 0, sessions_known = 0, samples_added = 0;
};

class record_store {
public:
    // Opens FILE for writing, creating it when it does not exist, and
    // brings an older schema up to date. busy_ms: how long to wait for
    // another writer.
    static std::unique_ptr<record_store> open(const std::string &path, store_status *why,
                                              int busy_ms = STORE_BUSY_MS);
    // Opens an existing FILE for reading, read-only: it may be the user's
    // to read only, and nothing is left beside it (an older schema is
    // upgraded first, which needs it writable).
    static std::unique_ptr<record_store> open_to_read(const std::string &path, store_status *why,
                                                      int busy_ms = STORE_BUSY_MS);
    ~record_store();
    record_store(const record_store &) = delete;
    record_store &operator=(const record_store &) = delete;

    const std::string &path() const { return path_; }

    // Writing. A session is begun, gets its samples one transaction each,
    // and is ended; its titration or electrode check is saved with it.
    bool begin_session(const session_info &info, int64_t *session, store_status *why);
    bool add_sample(int64_t session, const stored_sample &s, store_status *why);
    bool end_session(int64_t session, store_status *why);
    // Takes back a session begun that got nothing (its CSV could not be
    // opened): removed when it holds no sample, check or titration.
    bool discard_session(int64_t session, store_status *why);
    bool save_titration(int64_t session, const stored_titration &t, store_status *why);
    bool save_check(int64_t session, const stored_check &c, store_status *why);
    // The check of the session as the calibration in force from now on.
    bool save_calibration(int64_t session, int64_t *calibration, store_status *why);

    // Reading. latest_calibration is the one saved last of BENCH's
    // electrode checks; false with fault missing when the bench has none.
    bool sessions(const std::string &since, std::vector<stored_session> *out, store_status *why);
    bool session(int64_t id, stored_session *out, store_status *why);
    bool samples(int64_t session, std::vector<stored_sample> *out, store_status *why);
    bool titration(int64_t session, stored_titration *out, store_status *why);
    bool check(int64_t session, stored_check *out, store_status *why);
    bool latest_calibration(const std::string &bench, stored_calibration *out, store_status *why);

    // What the class view takes from the broker. Each sample is one
    // transaction with the session of its bench's run (kind publish, begun
    // with the run's first sample to arrive, started at that sample's
    // time); a seq already stored is a duplicate (a message delivered again
    // after a reconnect), kept once: *duplicate set, nothing changed. The
    // seqs that never came show in the view gaps.
    bool add_bench_sample(const bench_run &run, const bench_sample &s, bool *duplicate, store_status *why);
    // The bench said its run is over: its latest session that has not
    // ended, ends now.
    bool end_bench_run(const std::string &lab, const std::string &bench, store_status *why);

    // Takes every session of SOURCE into this store, with its samples,
    // titration, electrode check and calibrations, each bench's name, times
    // and texts byte for byte. A session is known by its bench, its kind
    // and the moment it began (its id is the store's own): one this store
    // holds already is not taken again, only what it lacks of it (samples
    // taken after an earlier import), so that importing the same stores in
    // any order, however often, gives the same records. One transaction:
    // on a failure nothing is taken. The outbox is not imported.
    bool import_from(record_store &source, import_counts *out, store_status *why);

    // The publisher's outbox: messages kept in the order pushed until they
    // are marked sent (and then deleted). push answers full when `limit`
    // messages are waiting already, and keeps nothing then.
    push_result outbox_push(const std::string &topic, const std::string &payload, int64_t seq,
                            int64_t limit, store_status *why);
    bool outbox_oldest(int count, std::vector<outbox_message> *out, store_status *why);
    bool outbox_mark_sent(int64_t id, store_status *why);
    bool outbox_count(int64_t *count, store_status *why);

private:
    record_store(sqlite3 *db, std::string path) : db_(db), path_(std::move(path)) {}
    // to_read: an existing file, upgraded where it is older; read_only: an
    // existing file of this schema, never written (*older set otherwise).
    enum class opening { to_write, to_read, read_only };
    // NAME is what SQLite opens (a path or a URI), PATH the file's path.
    static std::unique_ptr<record_store> open_with(const std::string &name, const std::string &path, int flags,
                                                   int busy_ms, opening how, store_status *why,
                                                   bool *older = nullptr);
    bool prepare_file(opening how, store_status *why, bool *older);
    bool fail(int rc, const char *doing, store_status *why) const;

    sqlite3 *db_;
    std::string path_;
    std::mutex lock_;
};

// The current time as the store writes it: ISO 8601 UTC with milliseconds.
std::string store_now();
