// Another store's sessions taken into this one: a bench PC's file, or one
// brought on a USB stick, into the class's store. Rows are copied value by
// value (sqlite3_value), so that a text stored as a BLOB stays one and a
// NULL stays NULL; ids are this store's own, and every reference between
// rows (a sample's session, a calibration's check, a session's calibration
// in use) is mapped to them.
#include "store/record_store.h"
#include "store/statement.h"

#include <map>

namespace {

int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A session's identity across stores: its bench, kind and start.
const char FIND_SESSION[] = "SELECT id FROM sessions WHERE CAST(bench AS BLOB) = CAST(? AS BLOB)"
                            " AND kind = ? AND started = ?";

struct copy_step {
    const char *select;  // the rows of one session: ? is its id in the source
    const char *insert;  // ? first is its id here, then the select's columns
    int columns;
};

// What a session holds besides its row, in the order the references need.
// OR IGNORE: a row this store has already (by its key within the session)
// is left as it is.
const copy_step SESSION_PARTS[] = {
    {"SELECT seq, ml, ph, ph_status, ph_time, ph_seconds, mv, mv_status, mv_time, mv_seconds, celsius,"
     " celsius_status, celsius_time, celsius_seconds, calibrated_ph FROM samples WHERE session = ? ORDER BY seq",
     "INSERT OR IGNORE INTO samples (session, seq, ml, ph, ph_status, ph_time, ph_seconds, mv, mv_status, mv_time,"
     " mv_seconds, celsius, celsius_status, celsius_time, celsius_seconds, calibrated_ph)"
     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     15},
    {"SELECT options, analysis, equivalences, equivalence_ml, equivalence_ph, pka, analyte_molar"
     " FROM titrations WHERE session = ?",
     "INSERT OR IGNORE INTO titrations (session, options, analysis, equivalences, equivalence_ml,"
     " equivalence_ph, pka, analyte_molar) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
     7},
    {"SELECT celsius, slope_percent, slope_mv, offset_mv, verdict FROM electrode_checks WHERE session = ?",
     "INSERT OR IGNORE INTO electrode_checks (session, celsius, slope_percent, slope_mv, offset_mv, verdict)"
     " VALUES (?, ?, ?, ?, ?, ?)",
     5},
    {"SELECT position, nominal_ph, ph, mv, celsius FROM electrode_buffers WHERE session = ? ORDER BY position",
     "INSERT OR IGNORE INTO electrode_buffers (session, position, nominal_ph, ph, mv, celsius)"
     " VALUES (?, ?, ?, ?, ?, ?)",
     5},
};

}  // namespace

bool record_store::import_from(record_store &source, import_counts *out, store_status *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> hold_source(source.lock_);
    *out = {};
    int rc = exec(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return fail(rc, "importing", why);
    // A failure on either side: said with the file it came from, and nothing
    // of the import kept.
    auto failed = [&](const record_store &side, int code) {
        side.fail(code, side.db_ == db_ ? "importing" : "reading it for the import", why);
        exec(db_, "ROLLBACK");
        return false;
    };

    std::map<int64_t, int64_t> session_here, calibration_here;  // the source's id -> this store's
    std::map<int64_t, int64_t> calibration_in_use;               // this store's new session -> source's
    statement sessions(source.db_, "SELECT id, bench, kind, started, ended, device, sample, grp, note,"
                                   " coalesce(calibration, 0) FROM sessions ORDER BY id");
    while ((rc = sessions.step()) == SQLITE_ROW) {
        int64_t id = 0;
        statement find(db_, FIND_SESSION);
        find.value(sessions, 1).value(sessions, 2).value(sessions, 3);
        if ((rc = find.step()) == SQLITE_ROW) {
            id = find.integer_at(0);
            out->sessions_known++;
            // Its end, when it was still running at an earlier import.
            statement end(db_, "UPDATE sessions SET ended = ? WHERE id = ? AND ended IS NULL");
            end.value(sessions, 4).integer(id);
            if (end.step() != SQLITE_DONE)
                return failed(*this, end.status());
        } else if (rc == SQLITE_DONE) {
            statement insert(db_, "INSERT INTO sessions (bench, kind, started, ended, device, sample, grp, note)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            for (int column = 1; column <= 8; column++)
                insert.value(sessions, column);
            if (insert.step() != SQLITE_DONE)
                return failed(*this, insert.status());
            id = sqlite3_last_insert_rowid(db_);
            out->sessions_taken++;
            if (sessions.integer_at(9) != 0)
                calibration_in_use[id] = sessions.integer_at(9);
        } else {
            return failed(*this, find.status());
        }
        session_here[sessions.integer_at(0)] = id;
        for (const copy_step &step : SESSION_PARTS) {
            statement rows(source.db_, step.select);
            rows.integer(sessions.integer_at(0));
            while ((rc = rows.step()) == SQLITE_ROW) {
                statement insert(db_, step.insert);
                insert.integer(id);
                for (int column = 0; column < step.columns; column++)
                    insert.value(rows, column);
                if (insert.step() != SQLITE_DONE)
                    return failed(*this, insert.status());
                if (&step == &SESSION_PARTS[0])
                    out->samples_added += sqlite3_changes(db_);
            }
            if (rc != SQLITE_DONE)
                return failed(source, rows.status());
        }
    }
    if (rc != SQLITE_DONE)
        return failed(source, sessions.status());

    // The calibrations, known by their check's session and when they were saved.
    statement calibrations(source.db_, "SELECT id, session, saved, slope_percent, offset_mv, celsius"
                                       " FROM calibrations ORDER BY id");
    while ((rc = calibrations.step()) == SQLITE_ROW) {
        int64_t session = session_here[calibrations.integer_at(1)];
        statement find(db_, "SELECT id FROM calibrations WHERE session = ? AND saved = ?");
        find.integer(session).value(calibrations, 2);
        int found = find.step();
        if (found == SQLITE_ROW) {
            calibration_here[calibrations.integer_at(0)] = find.integer_at(0);
            continue;
        }
        if (found != SQLITE_DONE)
            return failed(*this, find.status());
        statement insert(db_, "INSERT INTO calibrations (session, saved, slope_percent, offset_mv, celsius)"
                              " VALUES (?, ?, ?, ?, ?)");
        insert.integer(session);
        for (int column = 2; column <= 5; column++)
            insert.value(calibrations, column);
        if (insert.step() != SQLITE_DONE)
            return failed(*this, insert.status());
        calibration_here[calibrations.integer_at(0)] = sqlite3_last_insert_rowid(db_);
    }
    if (rc != SQLITE_DONE)
        return failed(source, calibrations.status());
    for (const auto &used : calibration_in_use) {
        statement update(db_, "UPDATE sessions SET calibration = ? WHERE id = ?");
        update.id_or_null(calibration_here[used.second]).integer(used.first);
        if (update.step() != SQLITE_DONE)
            return failed(*this, update.status());
    }
    if ((rc = exec(db_, "COMMIT")) != SQLITE_OK)
        return failed(*this, rc);
    return true;
}
