/*
 * Holds the record store's schema as a table of SQL scripts, each building on the tables left by
 * those before it. Sessions are the root: samples, titrations and electrode checks point at a
 * session by its id, and a session may point back at a saved calibration. Columns added later are
 * nullable or have a default, because rows already stored must stay valid. The gaps view compares
 * each seq with the previous one, starting from 0: stored seqs 2, 3 and 6 give the gaps 1 to 1 and
 * 4 to 5. Samples missing after the last stored one don't appear.
 */
#include "store/schema.h"

// Each migration runs once, in order; a released one is never edited, a
// change to the schema is a new migration at the end. Texts a user typed
// (sample, group, note, bench, device) are stored as TEXT when they are
// UTF-8 and as BLOB otherwise, byte for byte. Times are ISO 8601 text.
const migration MIGRATIONS[] = {
    {1, "sessions and their samples", R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,              -- log, titrate, electrode, serve, publish
  started TEXT NOT NULL,           -- ISO 8601 UTC
  ended TEXT,                      -- NULL while it runs, or when it was cut short
  bench TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  sample TEXT NOT NULL DEFAULT '',
  grp TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE samples (
  session INTEGER NOT NULL REFERENCES sessions(id),
  seq INTEGER NOT NULL,            -- 1, 2, ... within the session
  ml REAL,                         -- titrant added (titrations), else NULL
  ph REAL, ph_status TEXT NOT NULL, ph_time TEXT NOT NULL, ph_seconds REAL NOT NULL,
  mv REAL, mv_status TEXT NOT NULL, mv_time TEXT, mv_seconds REAL,
  celsius REAL, celsius_status TEXT NOT NULL, celsius_time TEXT, celsius_seconds REAL,
  PRIMARY KEY (session, seq)
) WITHOUT ROWID;
)sql"},
    {2, "titrations, electrode checks and calibrations", R"sql(
CREATE TABLE titrations (
  session INTEGER PRIMARY KEY REFERENCES sessions(id),
  options TEXT NOT NULL,           -- JSON: the options of the analysis
  analysis TEXT NOT NULL,          -- JSON: the analysis as analyze --json writes it
  equivalences INTEGER NOT NULL,
  equivalence_ml REAL, equivalence_ph REAL,   -- the first equivalence point
  pka REAL,                        -- the pH at its half equivalence
  analyte_molar REAL
);
CREATE TABLE electrode_checks (
  session INTEGER PRIMARY KEY REFERENCES sessions(id),
  celsius REAL NOT NULL,           -- the buffers' mean temperature
  slope_percent REAL NOT NULL, slope_mv REAL NOT NULL, offset_mv REAL NOT NULL,
  verdict TEXT NOT NULL            -- good, usable, poor
);
CREATE TABLE electrode_buffers (
  session INTEGER NOT NULL REFERENCES electrode_checks(session),
  position INTEGER NOT NULL,       -- 1, 2, ... in the order measured
  nominal_ph REAL NOT NULL, ph REAL NOT NULL, mv REAL NOT NULL, celsius REAL NOT NULL,
  PRIMARY KEY (session, position)
) WITHOUT ROWID;
CREATE TABLE calibrations (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES electrode_checks(session),
  saved TEXT NOT NULL,             -- ISO 8601 UTC
  slope_percent REAL NOT NULL, offset_mv REAL NOT NULL, celsius REAL NOT NULL
);
ALTER TABLE sessions ADD COLUMN calibration INTEGER REFERENCES calibrations(id);
ALTER TABLE samples ADD COLUMN calibrated_ph REAL;
)sql"},
    {3, "the publisher's outbox", R"sql(
CREATE TABLE outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,  -- the order of sending
  topic TEXT NOT NULL,
  payload BLOB NOT NULL,
  seq INTEGER NOT NULL,
  queued TEXT NOT NULL             -- ISO 8601 UTC
);
)sql"},
    {4, "benches' runs taken from the broker, and gaps", R"sql(
ALTER TABLE sessions ADD COLUMN lab TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN run TEXT;   -- the bench's run identifier, for a run the class view took
CREATE UNIQUE INDEX sessions_by_run ON sessions(lab, bench, run) WHERE run IS NOT NULL;
-- The samples a session lacks: each stretch of seqs missing before the
-- last one stored (a bench's message that never came).
CREATE VIEW gaps AS
  SELECT session, previous + 1 AS first_missing, seq - 1 AS last_missing
  FROM (SELECT session, seq, LAG(seq, 1, 0) OVER (PARTITION BY session ORDER BY seq) AS previous FROM samples)
  WHERE seq > previous + 1;
)sql"},
};

// The header declares the array without a bound, so sizeof works only here, after the initializer;
// other files need this count to walk the table. It follows the table by itself: the four entries
// above give 4, and an appended one gives 5.
const int MIGRATION_COUNT = sizeof MIGRATIONS / sizeof MIGRATIONS[0];

// Reads the last entry rather than searching for the highest version, so the table must stay in
// ascending order. Versions must also run from 1 without a gap, since user_version doubles as the
// number of migrations applied: here the last version and the count are both 4.
int store_schema_version() { return MIGRATIONS[MIGRATION_COUNT - 1].version; }
