/*
 * Keeps laboratory sessions and a queue of outgoing messages in one SQLite file, over a single
 * connection. The open functions funnel into open_with, which wraps the raw handle and lets
 * prepare_file check, configure and upgrade the file before a caller gets the store. Writes of one
 * statement rely on SQLite's own commit; those of several run between BEGIN IMMEDIATE and COMMIT,
 * with ROLLBACK on failure. Errors pass through fail or set, which fill the store_status and
 * answer false. The query methods take lock_, which is not recursive, so none of them may call
 * another; prepare_file and fail run without taking it.
 */
#include "store/record_store.h"
#include "store/schema.h"
#include "store/statement.h"
#include "util/time_format.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string store_now() { return iso8601_utc(wall_clock_now()); }

namespace {

// The constant false lets a caller report and leave in one step, as in "return set(...)". Where
// the caller answers something else, a null pointer or a push_result, the value is dropped.
bool set(store_status *why, store_fault fault, const std::string &sentence)
{
    why->fault = fault;
    why->sentence = sentence;
    return false;
}

// A statement without values or results (transactions, pragmas of ours).
int run(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// These two words go into the status column beside each channel's value, chosen by whether the
// value is NaN.
const char *const STATUS_OK = "ok";
const char *const STATUS_NO_VALUE = "no value";

// The result of a session in a few words, for history.
std::string result_words(const statement &row, int first)
{
    // The text starts empty and stays so for a session with neither a titration result nor a
    // check. The tests depend on real_at giving NaN for a column without a value, as the left
    // joins produce.
    char text[160] = "";
    if (row.integer_at(first) > 0 || !std::isnan(row.real_at(first + 1))) {
        int found = int(row.integer_at(first));
        // Each part is appended only when its value was found. With 2 points, 12.35 mL, pKa 4.76
        // and 0.1 mol/L the text is "2 equivalence points, first at 12.35 mL, pKa 4.76, 0.1
        // mol/L"; a single point drops the plural s.
        int n = snprintf(text, sizeof text, "%d equivalence point%s", found, found == 1 ? "" : "s");
        if (!std::isnan(row.real_at(first + 1)))
            n += snprintf(text + n, sizeof text - n, ", first at %.2f mL", row.real_at(first + 1));
        if (!std::isnan(row.real_at(first + 2)))
            n += snprintf(text + n, sizeof text - n, ", pKa %.2f", row.real_at(first + 2));
        if (!std::isnan(row.real_at(first + 3)))
            snprintf(text + n, sizeof text - n, ", %.4g mol/L", row.real_at(first + 3));
    } else if (!std::isnan(row.real_at(first + 4))) {
        // The plus flag shows the offset's sign either way: 98.3, 2.1 and a verdict V give "slope
        // 98.3 %, offset +2.1 mV: V". A verdict too long for the buffer is cut off at its end.
        snprintf(text, sizeof text, "slope %.1f %%, offset %+.1f mV: %s", row.real_at(first + 4),
                 row.real_at(first + 5), row.bytes(first + 6).c_str());
    }
    return text;
}

}  // namespace

// Turns an SQLite result code into a fault and a sentence, testing the most specific causes first
// and falling back to cannot_write. Call it before any further statement on the connection,
// ROLLBACK included, since it reads the system error the connection remembers.
bool record_store::fail(int rc, const char *doing, store_status *why) const
{
    // Connections report extended codes, whose low byte is the primary one: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY. Without the mask the comparisons below would miss
    // such variants.
    int code = rc & 0xff;
    int system_errno = sqlite3_system_errno(db_);
    std::string reason = sqlite3_errstr(rc);
    if (system_errno != 0)
        reason += std::string(" (") + strerror(system_errno) + ")";
    // A full disk can also surface as a general I/O error, so the system's ENOSPC counts as much
    // as SQLite's own code.
    if (code == SQLITE_FULL || system_errno == ENOSPC)
        return set(why, store_fault::full, "the disk holding " + path_ + " is full (while " + doing +
                                               "); what was written before is kept");
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return set(why, store_fault::busy, path_ + " is held by another writer; gave up waiting (while " +
                                               doing + ")");
    if (code == SQLITE_NOTADB)
        return set(why, store_fault::not_ours, path_ + " is not a record store of vantrel: not an SQLite file");
    if (code == SQLITE_CORRUPT)
        return set(why, store_fault::not_ours, path_ + " is damaged (" + reason + "); it is left as it is");
    // SQLite's own words for a file it cannot open say little: the
    // folder's or the file's own refusal says more.
    std::string folder = path_.find('/') == std::string::npos ? "." : path_.substr(0, path_.rfind('/') + 1);
    // The folder matters even for an existing file, because SQLite makes its -wal and -shm files
    // there. "data/x.db" gives the folder "data/", and "x.db" gives ".". The file is tested for
    // existence first, so that one not yet created is not reported as refused; errno then comes
    // from the write test.
    if (access(folder.c_str(), W_OK) != 0)
        reason = "its folder " + folder + " cannot be written: " + strerror(errno);
    else if (access(path_.c_str(), F_OK) == 0 && access(path_.c_str(), W_OK) != 0)
        reason = strerror(errno);
    return set(why, store_fault::cannot_write, "cannot write " + path_ + " (while " + doing + "): " + reason);
}

// sqlite3_close_v2 does nothing on a null handle, which covers an open that failed before SQLite
// could allocate one.
record_store::~record_store() { sqlite3_close_v2(db_); }

std::unique_ptr<record_store> record_store::open(const std::string &path, store_status *why, int busy_ms)
{
    return open_with(path, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busy_ms, opening::to_write, why);
}

namespace {

// A path as the path of an SQLite file: URI, every byte but the unreserved
// ones and '/' percent-encoded.
std::string uri_of(const std::string &path)
{
    // Encoding keeps a path from being read as URI syntax: a '?' in a file name would otherwise
    // start the parameters that open_to_read appends, and a '%' would start an escape. "my lab.db"
    // becomes "file:my%20lab.db".
    std::string uri = "file:";
    // The bytes are taken as unsigned char because isalnum is undefined for negative values, which
    // plain char can give for bytes above 127. It also keeps %02X to two digits.
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

}  // namespace

std::unique_ptr<record_store> record_store::open_to_read(const std::string &path, store_status *why,
                                                         int busy_ms)
{
    struct stat about;
    // Checked up front so that an absent file is reported as missing with the system's reason,
    // rather than as the cannot_write that fail would make of SQLite's refusal to open it.
    if (stat(path.c_str(), &about) != 0) {
        set(why, store_fault::missing, "cannot read " + path + ": " + strerror(errno));
        return nullptr;
    }
    // Read-only, so that a store the user may only read is read, and
    // nothing is left beside it. Without a write-ahead log beside it no
    // program has it open: it is read as an immutable file, which takes no
    // lock and makes no -wal or -shm file. With one, through that log.
    struct stat log;
    bool logged = stat((path + "-wal").c_str(), &log) == 0;
    // Set by prepare_file when the file is sound but of an older schema. That is the one failure
    // that leaves the status unfilled, because the second attempt below decides the outcome; with
    // any other, the null store is returned with its reason. The second attempt omits
    // SQLITE_OPEN_CREATE, so a file removed meanwhile is not made anew.
    bool older = false;
    auto store = open_with(uri_of(path) + (logged ? "?mode=ro" : "?immutable=1"), path,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, busy_ms, opening::read_only, why, &older);
    if (!older)
        return store;
    // An older schema is brought up to date first, which needs it writable.
    return open_with(path, path, SQLITE_OPEN_READWRITE, busy_ms, opening::to_read, why);
}

// Shared by both ways of opening. The result is null unless the file was both opened and prepared,
// so a caller never holds a half-configured store.
std::unique_ptr<record_store> record_store::open_with(const std::string &name, const std::string &path, int flags,
                                                      int busy_ms, opening how, store_status *why, bool *older)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // Wrapped before the result is checked: SQLite usually hands back a handle even when opening
    // fails, and that handle must still be closed. It also gives fail the connection to ask for
    // the system error.
    std::unique_ptr<record_store> store(new record_store(db, path));
    if (rc != SQLITE_OK) {
        store->fail(rc, "opening it", why);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // Set before prepare_file, whose first query may already meet another program's lock and
    // should wait for it.
    sqlite3_busy_timeout(db, busy_ms);
    if (!store->prepare_file(how, why, older))
        return nullptr;
    return store;
}

// Checks that the file is ours and of a version this program knows before
// anything is written to it, then turns on write-ahead logging and brings
// the schema up to date in one transaction.
bool record_store::prepare_file(opening how, store_status *why, bool *older)
{
    // Both reading modes need records to be there already; only to_write accepts an empty file and
    // sets it up.
    bool to_read = how != opening::to_write;
    const char *identity = "SELECT (SELECT application_id FROM pragma_application_id),"
                           " (SELECT user_version FROM pragma_user_version),"
                           " (SELECT count(*) FROM sqlite_schema)";
    int64_t application = 0, version = 0, objects = 0;
    // Reads all three numbers in one statement, so they belong to the same state of the file. It
    // is also the first real read, since sqlite3_open_v2 does not look at the content: a file that
    // is not SQLite fails here with SQLITE_NOTADB.
    auto read_identity = [&]() {
        statement ask(db_, identity);
        if (ask.step() != SQLITE_ROW)
            return fail(ask.status(), "reading it", why);
        application = ask.integer_at(0), version = ask.integer_at(1), objects = ask.integer_at(2);
        return true;
    };
    auto check_identity = [&]() {
        // A new file has application_id 0 and no schema objects. With id 0 but tables present it
        // belongs to something else and fails the next test, so foreign tables are never migrated.
        if (application == 0 && objects == 0) {
            if (to_read)
                return set(why, store_fault::missing, path_ + " holds no records");
            return true;
        }
        if (application != STORE_APPLICATION_ID)
            return set(why, store_fault::not_ours,
                       path_ + " is not a record store of vantrel: an SQLite file of another program");
        if (version > store_schema_version())
            return set(why, store_fault::newer,
                       path_ + " was written by a newer version of vantrel (schema " + std::to_string(version) +
                           ", this one knows " + std::to_string(store_schema_version()) +
                           "); it is left as it is");
        return true;
    };
    if (!read_identity() || !check_identity())
        return false;
    if (how == opening::read_only) {
        if (version == store_schema_version())
            return true;
        *older = true;
        return false;
    }

    // Journal mode and foreign_keys cannot be switched inside a transaction, so both are set
    // before BEGIN. The synchronous and foreign_keys settings belong to the connection, not the
    // file, and are therefore repeated at each writable open, even when the schema is current.
    int rc = SQLITE_OK;
    {
        statement wal(db_, "PRAGMA journal_mode = WAL");
        if (wal.step() != SQLITE_ROW || wal.bytes(0) != "wal")
            return fail(wal.status() != SQLITE_OK ? wal.status() : SQLITE_CANTOPEN,
                        "turning on write-ahead logging", why);
    }
    // FULL: every commit reaches the disk before the call returns, so
    // that a lost power supply loses no sample already stored.
    if ((rc = run(db_, "PRAGMA synchronous = FULL")) != SQLITE_OK ||
        (rc = run(db_, "PRAGMA foreign_keys = ON")) != SQLITE_OK)
        return fail(rc, "setting it up", why);
    if (version == store_schema_version())
        return true;

    if ((rc = run(db_, "BEGIN IMMEDIATE")) != SQLITE_OK)
        return fail(rc, "upgrading it", why);
    // Another program may have set the file up meanwhile.
    if (!read_identity() || !check_identity()) {
        run(db_, "ROLLBACK");
        return false;
    }
    // Runs the steps newer than the file in table order: a file at version 1 skips the step of
    // version 1 and starts with the next. The version number is raised inside the same
    // transaction, so a failure later on takes back both tables and number.
    for (int i = 0; i < MIGRATION_COUNT && rc == SQLITE_OK; i++) {
        if (MIGRATIONS[i].version <= version)
            continue;
        rc = run(db_, MIGRATIONS[i].sql);
        // PRAGMA takes no bound values; the number is our own.
        if (rc == SQLITE_OK)
            rc = run(db_, ("PRAGMA user_version = " + std::to_string(MIGRATIONS[i].version)).c_str());
    }
    // The application id is written only for a file that had none, in the transaction that creates
    // its tables, so no one sees tables without the id that marks them as ours.
    if (rc == SQLITE_OK && application == 0)
        rc = run(db_, ("PRAGMA application_id = " + std::to_string(STORE_APPLICATION_ID)).c_str());
    if (rc == SQLITE_OK)
        rc = run(db_, "COMMIT");
    if (rc != SQLITE_OK) {
        // The reason is recorded before the rollback, which could replace the connection's error
        // state.
        fail(rc, version == 0 ? "setting it up" : "upgrading it", why);
        run(db_, "ROLLBACK");
        return false;
    }
    return true;
}

bool record_store::begin_session(const session_info &info, int64_t *session, store_status *why)
{
    // Held until the new id has been read: sqlite3_last_insert_rowid belongs to the connection, so
    // another thread's insert in between would give this caller the wrong session.
    std::lock_guard<std::mutex> hold(lock_);
    statement insert(db_, "INSERT INTO sessions (kind, started, bench, device, sample, grp, note, calibration)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.text(info.kind).text(store_now()).text(info.bench).text(info.device);
    insert.text(info.sample).text(info.group).text(info.note).id_or_null(info.calibration);
    if (insert.step() != SQLITE_DONE)
        return fail(insert.status(), "beginning a session", why);
    *session = sqlite3_last_insert_rowid(db_);
    return true;
}

// A single INSERT outside an explicit transaction, so SQLite commits it by itself, and with
// synchronous FULL it is on the disk when this returns true.
bool record_store::add_sample(int64_t session, const stored_sample &s, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement insert(db_, "INSERT INTO samples (session, seq, ml,"
                          " ph, ph_status, ph_time, ph_seconds, mv, mv_status, mv_time, mv_seconds,"
                          " celsius, celsius_status, celsius_time, celsius_seconds, calibrated_ph)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.integer(session).integer(s.seq).real(s.ml);
    // Binds four columns for each channel, so the readings must stand in the column order ph, mv,
    // celsius. With session, seq and ml before and calibrated_ph after, that makes 3 + 3 * 4 + 1 =
    // 16 values.
    for (const stored_reading &r : s.readings) {
        insert.real(r.value).text(std::isnan(r.value) ? STATUS_NO_VALUE : STATUS_OK);
        insert.text_or_null(r.time).real(r.seconds);
    }
    insert.real(s.calibrated_ph);
    if (insert.step() != SQLITE_DONE)
        return fail(insert.status(), "storing a sample", why);
    return true;
}

// Finds or creates the session of the run, then inserts the sample, all in one transaction. Taking
// the write lock at the start keeps two programs from both finding no session and each creating
// one for the same run.
bool record_store::add_bench_sample(const bench_run &run, const bench_sample &s, bool *duplicate,
                                    store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The parameter named run hides the helper of that name, hence the leading colons here and
    // below.
    int rc = ::run(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return fail(rc, "storing a bench's sample", why);
    // Zero stands for "not found"; the ids SQLite hands out itself start at 1.
    int64_t session = 0;
    {
        statement find(db_, "SELECT id FROM sessions WHERE lab = ? AND bench = ? AND run = ?");
        find.text(run.lab).text(run.bench).text(run.run);
        int found = find.step();
        if (found == SQLITE_ROW)
            session = find.integer_at(0);
        else if (found != SQLITE_DONE)
            rc = find.status();
    }
    if (rc == SQLITE_OK && session == 0) {
        // Started in UTC as every session is, from the bench's own clock.
        statement begin(db_, "INSERT INTO sessions (kind, started, bench, lab, run)"
                             " VALUES ('publish', coalesce(strftime('%Y-%m-%dT%H:%M:%fZ', ?), ?), ?, ?, ?)");
        // The first value is the bench's time, which strftime converts to UTC: one ending in
        // T14:00:00+02:00 is stored ending in T12:00:00.000Z. If it cannot be parsed, strftime
        // gives NULL and coalesce takes the store's own clock.
        begin.text(s.time).text(store_now()).text(run.bench).text(run.lab).text(run.run);
        rc = begin.step() == SQLITE_DONE ? SQLITE_OK : begin.status();
        session = sqlite3_last_insert_rowid(db_);
    }
    // The seconds are the distance from the session's start, in days times 86400, rounded to
    // milliseconds: 2.5 for a sample taken 2.5 s after it, 0 when the time cannot be parsed. A
    // sample older than the one that began the session gets a negative number. "WHERE true" is
    // needed by SQLite's parser, which would otherwise take ON for a join condition.
    if (rc == SQLITE_OK) {
        // A bench's message has one time, the sample's: each channel's.
        statement insert(db_, "INSERT INTO samples (session, seq, ph, ph_status, ph_time, ph_seconds,"
                              " mv, mv_status, mv_time, mv_seconds, celsius, celsius_status, celsius_time,"
                              " celsius_seconds)"
                              " SELECT ?1, ?2, ?3, ?4, ?5, at, ?6, ?7, ?5, at, ?8, ?9, ?5, at"
                              " FROM (SELECT coalesce(round((julianday(?5) - julianday(started)) * 86400.0, 3), 0)"
                              " AS at FROM sessions WHERE id = ?1)"
                              " WHERE true ON CONFLICT (session, seq) DO NOTHING");
        // The numbered placeholders are bound in the order 1 to 9. The time is number 5 and bound
        // just once, after the ph status, though the statement uses it for all three channels and
        // for the seconds.
        insert.integer(session).integer(s.seq);
        insert.real(s.ph).text(std::isnan(s.ph) ? STATUS_NO_VALUE : STATUS_OK).text(s.time);
        insert.real(s.mv).text(std::isnan(s.mv) ? STATUS_NO_VALUE : STATUS_OK);
        insert.real(s.celsius).text(std::isnan(s.celsius) ? STATUS_NO_VALUE : STATUS_OK);
        // A seq already stored makes the insert succeed without changing a row, and that is how a
        // duplicate is told from a new sample. It is still committed, harmlessly: a session
        // created just now holds no samples to conflict with.
        rc = insert.step() == SQLITE_DONE ? SQLITE_OK : insert.status();
        *duplicate = rc == SQLITE_OK && sqlite3_changes(db_) == 0;
    }
    if (rc == SQLITE_OK)
        rc = ::run(db_, "COMMIT");
    if (rc != SQLITE_OK) {
        fail(rc, "storing a bench's sample", why);
        ::run(db_, "ROLLBACK");
        return false;
    }
    return true;
}

bool record_store::end_bench_run(const std::string &lab, const std::string &bench, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The latest session of the bench is picked first, ended or not, and changed only if still
    // open. A repeated message therefore keeps the first end time, and a call that finds nothing
    // to end also answers true. Sessions from begin_session have no run and are not considered.
    statement update(db_, "UPDATE sessions SET ended = ? WHERE id = (SELECT max(id) FROM sessions"
                          " WHERE lab = ? AND bench = ? AND run IS NOT NULL) AND ended IS NULL");
    update.text(store_now()).text(lab).text(bench);
    if (update.step() != SQLITE_DONE)
        return fail(update.status(), "ending a bench's run", why);
    return true;
}

// True means that the statement ran: an id without a session changes nothing and is no error. A
// later call for the same session replaces the end time.
bool record_store::end_session(int64_t session, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement update(db_, "UPDATE sessions SET ended = ? WHERE id = ?");
    update.text(store_now()).integer(session);
    if (update.step() != SQLITE_DONE)
        return fail(update.status(), "ending the session", why);
    return true;
}

bool record_store::discard_session(int64_t session, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The tests are part of the DELETE itself, so nothing can be added between checking and
    // removing. A session that does hold something stays, and the call still answers true.
    statement remove(db_, "DELETE FROM sessions WHERE id = ?"
                          " AND NOT EXISTS (SELECT 1 FROM samples WHERE session = sessions.id)"
                          " AND NOT EXISTS (SELECT 1 FROM titrations WHERE session = sessions.id)"
                          " AND NOT EXISTS (SELECT 1 FROM electrode_checks WHERE session = sessions.id)");
    remove.integer(session);
    if (remove.step() != SQLITE_DONE)
        return fail(remove.status(), "taking back the session", why);
    return true;
}

bool record_store::save_titration(int64_t session, const stored_titration &t, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement insert(db_, "INSERT INTO titrations (session, options, analysis, equivalences,"
                          " equivalence_ml, equivalence_ph, pka, analyte_molar) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.integer(session).text(t.options_json).text(t.analysis_json).integer(t.equivalences);
    insert.real(t.equivalence_ml).real(t.equivalence_ph).real(t.pka).real(t.analyte_molar);
    if (insert.step() != SQLITE_DONE)
        return fail(insert.status(), "storing the titration", why);
    return true;
}

// The check and its buffers are several rows, so they share one transaction: a reader sees the
// check with all its buffers or not at all.
bool record_store::save_check(int64_t session, const stored_check &c, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    int rc = run(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return fail(rc, "storing the electrode check", why);
    statement insert(db_, "INSERT INTO electrode_checks (session, celsius, slope_percent, slope_mv, offset_mv,"
                          " verdict) VALUES (?, ?, ?, ?, ?, ?)");
    insert.integer(session).real(c.celsius).real(c.slope_percent).real(c.slope_mv).real(c.offset_mv);
    insert.text(c.verdict);
    rc = insert.step() == SQLITE_DONE ? SQLITE_OK : insert.status();
    // Stops at the first buffer that fails, and the rollback below then removes the check as well.
    // Positions count from 1 and preserve the vector's order, which check() restores by sorting on
    // them.
    for (size_t i = 0; i < c.buffers.size() && rc == SQLITE_OK; i++) {
        const stored_buffer &b = c.buffers[i];
        statement buffer(db_, "INSERT INTO electrode_buffers (session, position, nominal_ph, ph, mv, celsius)"
                              " VALUES (?, ?, ?, ?, ?, ?)");
        buffer.integer(session).integer(int64_t(i + 1)).real(b.nominal_ph).real(b.ph).real(b.mv).real(b.celsius);
        rc = buffer.step() == SQLITE_DONE ? SQLITE_OK : buffer.status();
    }
    if (rc == SQLITE_OK)
        rc = run(db_, "COMMIT");
    if (rc != SQLITE_OK) {
        fail(rc, "storing the electrode check", why);
        run(db_, "ROLLBACK");
        return false;
    }
    return true;
}

bool record_store::save_calibration(int64_t session, int64_t *calibration, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Copies slope, offset and temperature from the stored check instead of taking them from the
    // caller, so the calibration agrees with its session. Without a check the SELECT yields no row
    // and the insert succeeds with zero changes, which is why the count is tested afterwards.
    statement insert(db_, "INSERT INTO calibrations (session, saved, slope_percent, offset_mv, celsius)"
                          " SELECT session, ?, slope_percent, offset_mv, celsius FROM electrode_checks"
                          " WHERE session = ?");
    insert.text(store_now()).integer(session);
    if (insert.step() != SQLITE_DONE)
        return fail(insert.status(), "saving the calibration", why);
    if (sqlite3_changes(db_) != 1)
        return set(why, store_fault::missing, "session " + std::to_string(session) + " holds no electrode check");
    *calibration = sqlite3_last_insert_rowid(db_);
    return true;
}

namespace {

// The column order is a contract with session_of and result_words. Left joins keep sessions that
// have no titration or check, and a missing calibration reads as 0. The trailing space lets
// callers append their WHERE clause directly.
const char SESSION_COLUMNS[] =
    "SELECT s.id, s.kind, s.started, s.ended, s.bench, s.device, s.sample, s.grp, s.note,"
    " coalesce(s.calibration, 0), (SELECT count(*) FROM samples WHERE session = s.id),"
    " t.equivalences, t.equivalence_ml, t.pka, t.analyte_molar, c.slope_percent, c.offset_mv, c.verdict"
    " FROM sessions s LEFT JOIN titrations t ON t.session = s.id"
    " LEFT JOIN electrode_checks c ON c.session = s.id ";

stored_session session_of(const statement &row)
{
    stored_session s;
    s.id = row.integer_at(0);
    s.info.kind = row.bytes(1);
    s.started = row.bytes(2);
    s.ended = row.bytes(3);
    s.info.bench = row.bytes(4);
    s.info.device = row.bytes(5);
    s.info.sample = row.bytes(6);
    s.info.group = row.bytes(7);
    s.info.note = row.bytes(8);
    s.info.calibration = row.integer_at(9);
    s.samples = row.integer_at(10);
    // Columns 11 to 17 are the titration's and the check's figures, read by result_words relative
    // to this start.
    s.result = result_words(row, 11);
    return s;
}

}  // namespace

bool record_store::sessions(const std::string &since, std::vector<stored_session> *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The comparison is one of text, which follows time because the stored times share one UTC
    // format. A bare day sorts before every time on that day, so it takes in the whole day.
    statement query(db_, (std::string(SESSION_COLUMNS) + "WHERE s.started >= ? ORDER BY s.id").c_str());
    query.text(since);
    out->clear();
    int rc;
    // Ends on SQLITE_DONE for a complete list, possibly empty, or on an error. After an error the
    // vector keeps the rows read so far, so the return value must be checked before using it.
    while ((rc = query.step()) == SQLITE_ROW)
        out->push_back(session_of(query));
    return rc == SQLITE_DONE || fail(query.status(), "reading the sessions", why);
}

bool record_store::session(int64_t id, stored_session *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement query(db_, (std::string(SESSION_COLUMNS) + "WHERE s.id = ?").c_str());
    query.integer(id);
    int rc = query.step();
    // The output is written only when a row was found; on a missing session or an error the
    // caller's object stays as it was.
    if (rc == SQLITE_ROW) {
        *out = session_of(query);
        return true;
    }
    if (rc == SQLITE_DONE)
        return set(why, store_fault::missing, path_ + " holds no session " + std::to_string(id));
    return fail(query.status(), "reading the session", why);
}

bool record_store::samples(int64_t session, std::vector<stored_sample> *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement query(db_, "SELECT seq, ml, ph, ph_time, ph_seconds, mv, mv_time, mv_seconds,"
                         " celsius, celsius_time, celsius_seconds, calibrated_ph"
                         " FROM samples WHERE session = ? ORDER BY seq");
    query.integer(session);
    out->clear();
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        stored_sample s;
        s.seq = query.integer_at(0);
        s.ml = query.real_at(1);
        // Each channel takes three columns from column 2 on: for c = 1 these are 5, 6 and 7, the
        // mv value, time and seconds. The last channel ends at 10, which puts calibrated_ph at 11.
        // The status columns are not read, as a value of NaN says the same.
        for (int c = 0; c < STORED_CHANNELS; c++)
            s.readings[c] = {query.real_at(2 + 3 * c), query.bytes(3 + 3 * c), query.real_at(4 + 3 * c)};
        s.calibrated_ph = query.real_at(11);
        out->push_back(s);
    }
    return rc == SQLITE_DONE || fail(query.status(), "reading the samples", why);
}

bool record_store::titration(int64_t session, stored_titration *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The columns are selected in the order of stored_titration's fields, since the result is
    // filled by position; a new field has to be added at the same place in both.
    statement query(db_, "SELECT options, analysis, equivalences, equivalence_ml, equivalence_ph, pka,"
                         " analyte_molar FROM titrations WHERE session = ?");
    query.integer(session);
    int rc = query.step();
    if (rc == SQLITE_DONE)
        return set(why, store_fault::missing, "session " + std::to_string(session) + " holds no titration");
    if (rc != SQLITE_ROW)
        return fail(query.status(), "reading the titration", why);
    *out = {query.bytes(0), query.bytes(1), int(query.integer_at(2)), query.real_at(3), query.real_at(4),
            query.real_at(5), query.real_at(6)};
    return true;
}

bool record_store::check(int64_t session, stored_check *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement query(db_, "SELECT celsius, slope_percent, slope_mv, offset_mv, verdict FROM electrode_checks"
                         " WHERE session = ?");
    query.integer(session);
    int rc = query.step();
    if (rc == SQLITE_DONE)
        return set(why, store_fault::missing, "session " + std::to_string(session) + " holds no electrode check");
    if (rc != SQLITE_ROW)
        return fail(query.status(), "reading the electrode check", why);
    out->celsius = query.real_at(0);
    out->slope_percent = query.real_at(1);
    out->slope_mv = query.real_at(2);
    out->offset_mv = query.real_at(3);
    out->verdict = query.bytes(4);
    out->buffers.clear();
    // Only reached when the check exists, so a check without buffers gives an empty list and true,
    // not the fault missing.
    statement buffers(db_, "SELECT nominal_ph, ph, mv, celsius FROM electrode_buffers WHERE session = ?"
                           " ORDER BY position");
    buffers.integer(session);
    while ((rc = buffers.step()) == SQLITE_ROW)
        out->buffers.push_back({buffers.real_at(0), buffers.real_at(1), buffers.real_at(2), buffers.real_at(3)});
    return rc == SQLITE_DONE || fail(buffers.status(), "reading the electrode check", why);
}

bool record_store::latest_calibration(const std::string &bench, stored_calibration *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The bench is the electrode check's: its session's, compared byte for
    // byte (a name stored as a BLOB matches only the same bytes). The
    // latest is the one saved last, whatever order imports gave the ids.
    statement query(db_, "SELECT c.id, c.session, c.saved, c.slope_percent, c.offset_mv, c.celsius, s.bench"
                         " FROM calibrations c JOIN sessions s ON s.id = c.session"
                         " WHERE CAST(s.bench AS BLOB) = CAST(? AS BLOB) ORDER BY c.saved DESC, c.id DESC LIMIT 1");
    // Saved times compare as text, latest first; two calibrations saved in the same millisecond
    // are decided by the higher id.
    query.text(bench);
    int rc = query.step();
    if (rc == SQLITE_DONE)
        return set(why, store_fault::missing,
                   path_ + " holds no saved calibration of this bench (vantrel electrode --save stores one)");
    if (rc != SQLITE_ROW)
        return fail(query.status(), "reading the calibration", why);
    *out = {query.integer_at(0), query.integer_at(1), query.bytes(2), query.real_at(3), query.real_at(4),
            query.real_at(5), query.bytes(6)};
    return true;
}

// Counting and inserting happen under one write lock, so two programs sharing the file cannot both
// take the last free place.
push_result record_store::outbox_push(const std::string &topic, const std::string &payload, int64_t seq,
                                      int64_t limit, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    int rc = run(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        fail(rc, "queueing a message", why);
        return push_result::failed;
    }
    int64_t waiting = 0;
    {
        statement count(db_, "SELECT count(*) FROM outbox");
        rc = count.step() == SQLITE_ROW ? SQLITE_OK : count.status();
        waiting = count.integer_at(0);
    }
    // With a limit of 3, a push that finds 2 waiting is stored and one that finds 3 is refused. A
    // full outbox is a normal answer rather than a failure of the store, so the fault is none and
    // only the sentence explains it.
    if (rc == SQLITE_OK && waiting >= limit) {
        run(db_, "ROLLBACK");
        set(why, store_fault::none, "the outbox of " + path_ + " holds " + std::to_string(waiting) +
                                        " messages, its limit; newer samples are not kept for sending");
        return push_result::full;
    }
    if (rc == SQLITE_OK) {
        statement insert(db_, "INSERT INTO outbox (topic, payload, seq, queued) VALUES (?, ?, ?, ?)");
        insert.text(topic).blob(payload).integer(seq).text(store_now());
        rc = insert.step() == SQLITE_DONE ? SQLITE_OK : insert.status();
    }
    if (rc == SQLITE_OK)
        rc = run(db_, "COMMIT");
    if (rc != SQLITE_OK) {
        fail(rc, "queueing a message", why);
        run(db_, "ROLLBACK");
        return push_result::failed;
    }
    return push_result::queued;
}

// Lists messages without removing them: until outbox_mark_sent deletes one, the next call returns
// it again. SQLite treats a negative LIMIT as no limit.
bool record_store::outbox_oldest(int count, std::vector<outbox_message> *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement query(db_, "SELECT id, topic, payload, seq FROM outbox ORDER BY id LIMIT ?");
    query.integer(count);
    out->clear();
    int rc;
    while ((rc = query.step()) == SQLITE_ROW)
        out->push_back({query.integer_at(0), query.bytes(1), query.bytes(2), query.integer_at(3)});
    return rc == SQLITE_DONE || fail(query.status(), "reading the outbox", why);
}

// Marking an id that is already gone deletes nothing and still answers true, so a repeated
// confirmation does no harm.
bool record_store::outbox_mark_sent(int64_t id, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement remove(db_, "DELETE FROM outbox WHERE id = ?");
    remove.integer(id);
    return remove.step() == SQLITE_DONE || fail(remove.status(), "marking a message sent", why);
}

bool record_store::outbox_count(int64_t *count, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    statement query(db_, "SELECT count(*) FROM outbox");
    if (query.step() != SQLITE_ROW)
        return fail(query.status(), "reading the outbox", why);
    *count = query.integer_at(0);
    return true;
}
