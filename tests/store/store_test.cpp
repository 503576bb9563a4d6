// The record store on real files: schema versions, refusals, bound values,
// readers beside a writer, a writer killed mid-run, the outbox.
#include "store/record_store.h"
#include "store/schema.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns the file's bytes unchanged, for comparing a file before and after. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are in the file before
// the store opens it.
void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A fresh folder per test.
class StoreTest : public ::testing::Test {
protected:
    // Only the name of records.db is set here. The file does not exist until a test opens the
    // store or makes one itself, which the tests of new, missing and foreign files rely on.
    void SetUp() override
    {
        ASSERT_TRUE(temp.made());
        folder = temp.path();
        path = temp.file("records.db");
    }
    void TearDown() override { EXPECT_TRUE(temp.remove()); }

    // Reports a failed open with the store's own sentence. Tests that hold a lock pass a short
    // busy_ms, so they do not sit out the default wait.
    std::unique_ptr<record_store> open_ok(int busy_ms = STORE_BUSY_MS)
    {
        store_status why;
        auto store = record_store::open(path, &why, busy_ms);
        EXPECT_NE(store, nullptr) << why.sentence;
        return store;
    }

    // A plain SQLite connection beside the store, as another program has.
    sqlite3 *raw(int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        sqlite3 *db = nullptr;
        // With the default flags this creates the file if it is absent; one() asks for read-only,
        // so a query cannot create or change it. The caller owns the connection and must close it.
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
        return db;
    }

    // Answers with the first column of the first row as text, read through a separate connection,
    // so it shows what other programs find in the file. A statement that does not compile or
    // yields no row gives "(error)". The query must not yield NULL there, as SQLite then returns a
    // null pointer, which a std::string cannot be made from.
    std::string one(const char *sql)
    {
        sqlite3 *db = raw(SQLITE_OPEN_READONLY);
        sqlite3_stmt *stmt = nullptr;
        std::string answer = "(error)";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            answer = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        // The text belongs to the statement and is gone after this call, so it was copied first.
        // The statement has to go before the connection, because sqlite3_close refuses while one
        // is still open.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return answer;
    }

    // GoogleTest makes a new fixture object for each test, so this initializer runs anew for each
    // one.
    temp_folder temp{"store-test"};
    std::string folder, path;
};

// Builds a sample whose three readings are pH, mV and Celsius, in that order. Volume and
// calibrated pH are NaN, which stands for no value, until a test sets them.
stored_sample make_sample(int64_t seq, double ph, double mv = -120.0, double celsius = 22.5)
{
    stored_sample s;
    s.seq = seq;
    s.ml = NAN;
    double values[] = {ph, mv, celsius};
    for (int c = 0; c < STORED_CHANNELS; c++) {
        char time[40];
        // The remainder keeps the seconds below 60, and the channels lie 300 ms apart. Sample 61,
        // channel 2, reads 09:15:01.600 in its text and 61.6 in its seconds.
        snprintf(time, sizeof time, "2026-03-02T09:15:%02d.%03d+01:00", int(seq % 60), c * 300);
        s.readings[c] = {values[c], time, double(seq) + 0.3 * c};
    }
    s.calibrated_ph = NAN;
    return s;
}

// Starts a session on "bench 1", the name the calibration test later looks up. In a fresh file the
// first session gets id 1, which some tests use directly in their queries.
int64_t begin(record_store &store, const std::string &kind = "log")
{
    session_info info;
    info.kind = kind;
    info.bench = "bench 1";
    int64_t id = 0;
    store_status why;
    EXPECT_TRUE(store.begin_session(info, &id, &why)) << why.sentence;
    return id;
}

// The checks run on a second connection while the store is open. Write-ahead logging is recorded
// in the file itself, so that connection reports it too.
TEST_F(StoreTest, NewFileIsOursAtTheCurrentVersionWithWriteAheadLogging)
{
    auto store = open_ok();
    EXPECT_EQ(one("PRAGMA user_version"), std::to_string(store_schema_version()));
    EXPECT_EQ(one("PRAGMA application_id"), std::to_string(STORE_APPLICATION_ID));
    EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
}

TEST_F(StoreTest, SamplesComeBackAsStoredWithNoValueAsNull)
{
    auto store = open_ok();
    int64_t session = begin(*store);
    // The first sample is complete but for its volume. The second lacks pH and Celsius, and its mV
    // reading has a value but no time, so value and time are shown to be missing independently.
    stored_sample first = make_sample(1, 7.012), second = make_sample(2, NAN, -121.0, NAN);
    second.readings[1].time = "";  // a time not taken
    second.readings[1].seconds = NAN;
    first.calibrated_ph = 6.987;
    store_status why;
    ASSERT_TRUE(store->add_sample(session, first, &why)) << why.sentence;
    ASSERT_TRUE(store->add_sample(session, second, &why)) << why.sentence;

    std::vector<stored_sample> back;
    ASSERT_TRUE(store->samples(session, &back, &why)) << why.sentence;
    ASSERT_EQ(back.size(), 2u);
    // Compared without a tolerance, because SQLite keeps a REAL as an 8-byte double and the same
    // bits must come back.
    EXPECT_EQ(back[0].readings[0].value, 7.012);
    EXPECT_EQ(back[0].readings[2].time, first.readings[2].time);
    EXPECT_EQ(back[0].readings[1].seconds, first.readings[1].seconds);
    EXPECT_EQ(back[0].calibrated_ph, 6.987);
    EXPECT_TRUE(std::isnan(back[0].ml));
    EXPECT_TRUE(std::isnan(back[1].readings[0].value));
    EXPECT_TRUE(std::isnan(back[1].readings[2].value));
    EXPECT_EQ(back[1].readings[1].value, -121.0);
    EXPECT_EQ(back[1].readings[1].time, "");
    EXPECT_TRUE(std::isnan(back[1].readings[1].seconds));
    // Each pair is one sample's pH and Celsius status. The status column says in words that a
    // value is missing, beside the NULL in the value column.
    EXPECT_EQ(one("SELECT group_concat(ph_status || '/' || celsius_status, ',') FROM samples"),
              "ok/ok,no value/no value");
    EXPECT_EQ(one("SELECT count(*) FROM samples WHERE ph IS NULL"), "1");

    // A sample number taken twice in a session is refused, and the first kept.
    EXPECT_FALSE(store->add_sample(session, make_sample(2, 4.0), &why));
    // The refused sample had pH 4.0, so a NaN still at index 1 shows that the stored row was not
    // overwritten.
    ASSERT_TRUE(store->samples(session, &back, &why));
    EXPECT_TRUE(std::isnan(back[1].readings[0].value));
}

// Texts a user types reach the file as bound values and come back byte
// for byte; none of them changes what the SQL does.
TEST_F(StoreTest, HostileMetadataIsStoredAndShownBackExactly)
{
    // These hold quotes, pieces of SQL, line ends, a NUL, broken UTF-8, an empty text, and the
    // marks of printf and of SQL parameters. The NUL text gives its length, 12, since it would
    // otherwise end after four characters.
    const std::string texts[] = {
        "it's \"quoted\"",
        "'); DROP TABLE sessions; --",
        "x'); DELETE FROM samples WHERE ('1'='1",
        "two\nlines\r\nand a tab\t",
        std::string("nul \0 inside", 12),
        "\xff\xfe not UTF-8 \xc0\xaf",
        "\xed\xa0\x80 a surrogate",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xaa",
        "",
        "%s %n ?1 :name @x $y",
    };
    auto store = open_ok();
    int64_t keep = begin(*store);
    store_status why;
    // This one sample is what the DROP and DELETE texts would destroy; the count of 1 below shows
    // that it survived.
    ASSERT_TRUE(store->add_sample(keep, make_sample(1, 7.0), &why));
    for (const std::string &text : texts) {
        session_info info;
        info.kind = "log";
        info.sample = text;
        // Group and note get texts of their own, so a mix-up of either with another column would
        // show.
        info.group = text + "g";
        info.note = "note: " + text;
        info.bench = text;
        info.device = text;
        int64_t id = 0;
        ASSERT_TRUE(store->begin_session(info, &id, &why)) << why.sentence;
        stored_session back;
        ASSERT_TRUE(store->session(id, &back, &why)) << why.sentence;
        EXPECT_EQ(back.info.sample, text);
        EXPECT_EQ(back.info.group, text + "g");
        EXPECT_EQ(back.info.note, "note: " + text);
        EXPECT_EQ(back.info.bench, text);
        EXPECT_EQ(back.info.device, text);
    }
    std::vector<stored_session> all;
    ASSERT_TRUE(store->sessions("", &all, &why)) << why.sentence;
    // One session from begin() and one for each text.
    EXPECT_EQ(all.size(), 1 + sizeof texts / sizeof texts[0]);
    EXPECT_EQ(one("SELECT count(*) FROM samples"), "1");
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    // UTF-8 as text (readable as str from Python), other bytes as a blob.
    EXPECT_EQ(one("SELECT group_concat(typeof(sample), ',') FROM sessions WHERE id > 1"),
              "text,text,text,text,text,blob,blob,text,text,text");
}

TEST_F(StoreTest, OlderFileIsUpgradedInPlaceKeepingItsRecords)
{
    sqlite3 *db = raw();
    // The fixture is plain SQL, run through SQLite directly, so the old file is built without the
    // store's own schema code.
    ASSERT_EQ(sqlite3_exec(db, slurp(STORE_FIXTURES "/version1.sql").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Without this check a fixture already at the current version would pass and no upgrade would
    // be tested.
    ASSERT_EQ(one("PRAGMA user_version"), "1");

    auto store = open_ok();
    EXPECT_EQ(one("PRAGMA user_version"), std::to_string(store_schema_version()));
    store_status why;
    stored_session old;
    ASSERT_TRUE(store->session(1, &old, &why)) << why.sentence;
    EXPECT_EQ(old.info.sample, "tap water");
    EXPECT_EQ(old.info.group, "9b");
    EXPECT_EQ(old.samples, 2);
    std::vector<stored_sample> back;
    ASSERT_TRUE(store->samples(1, &back, &why)) << why.sentence;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].readings[0].value, 7.012);
    EXPECT_TRUE(std::isnan(back[1].readings[0].value));
    // Rows written before the upgrade have no calibrated value, and they read back as NaN like any
    // other missing value.
    EXPECT_TRUE(std::isnan(back[0].calibrated_ph));
    // What the later versions added works on the upgraded file.
    int64_t session = begin(*store);
    stored_sample s = make_sample(1, 7.0);
    s.calibrated_ph = 7.05;
    EXPECT_TRUE(store->add_sample(session, s, &why)) << why.sentence;
    int64_t sent = 0;
    EXPECT_EQ(store->outbox_push("vantrel/lab/b/reading", "{}", 1, 10, &why), push_result::queued);
    // The variable receives the number of messages queued in the outbox, here the one just pushed.
    EXPECT_TRUE(store->outbox_count(&sent, &why));
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
}

// Each refused file is left byte for byte as it was.
TEST_F(StoreTest, FilesNotOursOrNewerAreRefusedUntouched)
{
    // Each case sets either sql or bytes and leaves the other null. The sentence is a fragment
    // that must occur in the message, not the whole of it. Application id 42 is refused as another
    // program's although its schema version is 1, so a low version alone does not make a file
    // acceptable.
    struct refused {
        const char *what;
        const char *sql;        // to make an SQLite file, or null
        const char *bytes;      // else these bytes
        store_fault fault;
        const char *sentence;
    } cases[] = {
        {"text", nullptr, "time,seconds,ml,ph\n2026-03-02,0,0,3.1\n", store_fault::not_ours, "not an SQLite file"},
        {"binary", nullptr, "\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
         store_fault::not_ours, "not an SQLite file"},
        {"another program's", "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada');", nullptr,
         store_fault::not_ours, "another program"},
        {"another application id", "PRAGMA application_id = 42; PRAGMA user_version = 1;"
                                   " CREATE TABLE sessions (id INTEGER);", nullptr,
         store_fault::not_ours, "another program"},
        {"newer", "PRAGMA application_id = 1448366668; PRAGMA user_version = 99; CREATE TABLE future (x);",
         nullptr, store_fault::newer, "newer version of vantrel (schema 99"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the case before; on the first round there is none and the call does
        // nothing.
        unlink(path.c_str());
        if (c.sql != nullptr) {
            sqlite3 *db = raw();
            ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        } else {
            spit(path, c.bytes);
        }
        // Read after the raw connection has closed, so that what SQLite wrote to make the file is
        // already in it.
        std::string before = slurp(path);
        // Both ways of opening must refuse with the same fault, and the bytes are compared after
        // both have tried. Opening to write matters most here, since it could create tables or
        // switch the journal mode.
        for (bool to_read : {false, true}) {
            store_status why;
            auto store = to_read ? record_store::open_to_read(path, &why) : record_store::open(path, &why);
            EXPECT_EQ(store, nullptr);
            EXPECT_EQ(why.fault, c.fault);
            EXPECT_NE(why.sentence.find(c.sentence), std::string::npos) << why.sentence;
            EXPECT_NE(why.sentence.find(path), std::string::npos) << why.sentence;
        }
        EXPECT_EQ(slurp(path), before);
        // A -wal file left beside it would show that the refused file had been put into
        // write-ahead logging. A result other than 0 from access means that there is none.
        EXPECT_NE(access((path + "-wal").c_str(), F_OK), 0);
    }
}

// Opening to write creates an absent file, as the first open in other tests shows. Opening to read
// must report it missing instead and leave no empty database behind.
TEST_F(StoreTest, ReadingAFileThatIsNotThereCreatesNothing)
{
    store_status why;
    EXPECT_EQ(record_store::open_to_read(path, &why), nullptr);
    EXPECT_EQ(why.fault, store_fault::missing);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(StoreTest, AnotherWriterPastTheTimeoutIsBusyAndNothingIsLost)
{
    // A wait of 100 ms keeps the two refusals below quick.
    auto store = open_ok(100);
    int64_t session = begin(*store);
    store_status why;
    ASSERT_TRUE(store->add_sample(session, make_sample(1, 7.0), &why));

    sqlite3 *other = raw();
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. SQLite allows one
    // writer per file, so the store's own writes now have to wait.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(store->add_sample(session, make_sample(2, 7.1), &why));
    EXPECT_EQ(why.fault, store_fault::busy);
    EXPECT_NE(why.sentence.find("another writer"), std::string::npos) << why.sentence;
    // A push that cannot get the lock is failed, which is kept apart from full, the answer when
    // the outbox has reached its limit.
    EXPECT_EQ(store->outbox_push("t", "p", 1, 10, &why), push_result::failed);
    EXPECT_EQ(why.fault, store_fault::busy);
    // A file being set up waits for the lock too.
    std::string fresh = folder + "/fresh.db";
    // SQLite's lock belongs to one database file, so a second store in the same folder opens while
    // records.db is held.
    auto late = record_store::open(fresh, &why, 100);
    ASSERT_NE(late, nullptr) << why.sentence;  // another file: no wait
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // Sample number 2 is accepted now, which also shows that the refused attempt left no row
    // behind, as a number taken twice is refused.
    EXPECT_TRUE(store->add_sample(session, make_sample(2, 7.1), &why)) << why.sentence;
    std::vector<stored_sample> back;
    ASSERT_TRUE(store->samples(session, &back, &why));
    EXPECT_EQ(back.size(), 2u);
}

// Write-ahead logging: a reader sees every committed sample and is never
// kept waiting by a writer, even one in the middle of a transaction.
TEST_F(StoreTest, ReaderQueriesWhileAWriterWrites)
{
    auto writer = open_ok();
    int64_t session = begin(*writer);
    store_status why;
    ASSERT_TRUE(writer->add_sample(session, make_sample(1, 7.0), &why));

    // With a busy time of 0, a reader that met a lock would fail at once, so a read that succeeds
    // did not have to wait.
    auto reader = record_store::open_to_read(path, &why, 0);
    ASSERT_NE(reader, nullptr) << why.sentence;
    sqlite3 *holder = raw();
    // The row for sample 2 is inserted but not committed, so the reader must still count one
    // sample. The literal session 1 is the id begin() gave in this fresh file.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO samples (session, seq, ph_status, ph_time,"
                                   " ph_seconds, mv_status, celsius_status) VALUES (1, 2, 'ok', 't', 0, 'ok', 'ok')",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<stored_sample> seen;
    EXPECT_TRUE(reader->samples(session, &seen, &why)) << why.sentence;  // no busy wait allowed
    EXPECT_EQ(seen.size(), 1u);
    // The row must go and the lock with it, or the writer below could not store its own sample 2.
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    // Two readers on their own threads while the writer adds samples:
    // neither fails, and the count they see only grows.
    constexpr int SAMPLES = 60;
    std::atomic<bool> done{false};
    // Each thread opens its own store and shares no connection. Errors are only counted here and
    // are checked after the threads have ended.
    auto read_along = [&](std::atomic<int> *failures, std::atomic<int> *went_back) {
        store_status r;
        auto mine = record_store::open_to_read(path, &r, 0);
        if (mine == nullptr) {
            (*failures)++;
            return;
        }
        size_t last = 0;
        std::vector<stored_sample> rows;
        while (!done) {
            if (!mine->samples(session, &rows, &r))
                (*failures)++;
            // Samples are only added during this test, so a smaller count than the last one would
            // mean that a committed sample had vanished from view.
            if (rows.size() < last)
                (*went_back)++;
            last = rows.size();
        }
    };
    std::atomic<int> failures{0}, went_back{0};
    std::thread first(read_along, &failures, &went_back), second(read_along, &failures, &went_back);
    // Starts at 1 for the sample stored before the threads. The loop adds numbers 2 to 60, which
    // makes 60.
    int written = 1;
    for (int seq = 2; seq <= SAMPLES; seq++)
        written += writer->add_sample(session, make_sample(seq, 7.0 + seq / 100.0), &why) ? 1 : 0;
    // The readers loop until this is set, so it must come before the joins, which would otherwise
    // wait for ever.
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(written, SAMPLES) << why.sentence;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(went_back, 0);
    // The reader opened at the start sees the final count, so it is not held to the state of the
    // file at the time it was opened.
    ASSERT_TRUE(reader->samples(session, &seen, &why));
    EXPECT_EQ(seen.size(), size_t(SAMPLES));
}

// A writer killed with SIGKILL: the file passes the integrity check and
// holds every sample the writer had been told was stored.
TEST_F(StoreTest, WriterKilledMidRunLosesNoStoredSample)
{
    // The child reports each sample's number through this pipe once add_sample has returned true.
    // The parent thus knows which samples the writer had been told were stored.
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    // The parent has no store open at this point. An SQLite connection must not be carried across
    // a fork, so the child opens its own.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The child leaves through _exit, so it does not go on into the test framework's code or the
    // fixture's clean-up, which belong to the parent. Codes 1, 2 and 3 tell which step failed.
    if (writer == 0) {
        close(reports[0]);
        store_status why;
        auto store = record_store::open(path, &why);
        int64_t session = 0;
        if (store == nullptr || !store->begin_session({"log", "", "", "", "", "", 0}, &session, &why))
            _exit(1);
        // There is no end condition: the child writes until it is killed, so the signal arrives
        // while it is still at work.
        for (int64_t seq = 1;; seq++) {
            if (!store->add_sample(session, make_sample(seq, 7.0), &why))
                _exit(2);
            if (write(reports[1], &seq, sizeof seq) != sizeof seq)
                _exit(3);
        }
    }
    // With the parent's copy of the write end closed, read returns 0 if the child dies early.
    // Otherwise the parent would wait for ever.
    close(reports[1]);
    int64_t stored = 0, seq = 0;
    // Stops after the report for sample 25, or earlier if the child ends. The child goes on
    // storing meanwhile.
    while (stored < 25 && read(reports[0], &seq, sizeof seq) == sizeof seq)
        stored = seq;
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    close(reports[0]);
    // A child that ended through one of its exit codes was not killed mid-run, so the rest would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    store_status why;
    auto store = record_store::open_to_read(path, &why);
    ASSERT_NE(store, nullptr) << why.sentence;
    std::vector<stored_sample> back;
    ASSERT_TRUE(store->samples(1, &back, &why)) << why.sentence;
    // More samples than reported may be there, as the child can store one and be killed before the
    // parent reads its report. Fewer would be a loss.
    EXPECT_GE(int64_t(back.size()), stored);
    // Numbers running from 1 without a gap show that no sample in the middle was lost.
    for (size_t i = 0; i < back.size(); i++)
        EXPECT_EQ(back[i].seq, int64_t(i + 1));
    stored_session s;
    ASSERT_TRUE(store->session(1, &s, &why));
    EXPECT_EQ(s.ended, "");  // never ended: cut short
}

// Only a session that got nothing is taken back.
TEST_F(StoreTest, DiscardTakesBackOnlyAnEmptySession)
{
    auto store = open_ok();
    // Three sessions: one gets a sample, one gets nothing and one gets an electrode check without
    // samples. The check alone must be enough to keep the last.
    int64_t kept = begin(*store), empty = begin(*store), checked = begin(*store, "electrode");
    store_status why;
    ASSERT_TRUE(store->add_sample(kept, make_sample(1, 7.0), &why));
    ASSERT_TRUE(store->save_check(checked, {{{4.01, 4.0, 170.0, 25.0}}, 25.0, 96.0, -56.8, 12.0, "good"}, &why));
    for (int64_t id : {kept, empty, checked})
        ASSERT_TRUE(store->discard_session(id, &why)) << why.sentence;
    std::vector<stored_session> left;
    ASSERT_TRUE(store->sessions("", &left, &why));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(left[1].id, checked);
}

TEST_F(StoreTest, TitrationAndElectrodeCheckAndTheLatestCalibration)
{
    auto store = open_ok();
    store_status why;
    stored_calibration calibration;
    // With nothing saved yet the lookup fails with the fault missing, so a caller can tell it from
    // a busy or broken file.
    EXPECT_FALSE(store->latest_calibration("bench 1", &calibration, &why));
    EXPECT_EQ(why.fault, store_fault::missing);

    int64_t titration = begin(*store, "titrate");
    stored_titration t{"{\"sample_ml\":10,\"titrant_molar\":0.1}", "{\"equivalence_ml\":[10.01]}", 1, 10.01,
                       8.72, 4.76, 0.1001};
    ASSERT_TRUE(store->save_titration(titration, t, &why)) << why.sentence;
    stored_titration back;
    ASSERT_TRUE(store->titration(titration, &back, &why)) << why.sentence;
    EXPECT_EQ(back.options_json, t.options_json);
    EXPECT_EQ(back.analysis_json, t.analysis_json);
    EXPECT_EQ(back.pka, 4.76);
    stored_session listed;
    ASSERT_TRUE(store->session(titration, &listed, &why));
    // The listing's summary is put together from the numbers saved above: the count 1, the volume
    // 10.01, the pKa 4.76 and the concentration 0.1001.
    EXPECT_EQ(listed.result, "1 equivalence point, first at 10.01 mL, pKa 4.76, 0.1001 mol/L");

    int64_t ids[2] = {};
    const double slopes[2] = {96.0, 98.5}, offsets[2] = {12.0, -3.5};
    for (int i = 0; i < 2; i++) {
        int64_t check = begin(*store, "electrode");
        stored_check c{{{4.01, 4.00, 176.0, 20.0}, {7.00, 7.02, 11.0, 20.0}}, 20.0, slopes[i], -55.4,
                       offsets[i], "good"};
        ASSERT_TRUE(store->save_check(check, c, &why)) << why.sentence;
        // Only the session's id is passed, so the calibration has to take its slope, offset and
        // temperature from the check saved just before. That is why the check must be saved first.
        ASSERT_TRUE(store->save_calibration(check, &ids[i], &why)) << why.sentence;
        stored_check again;
        ASSERT_TRUE(store->check(check, &again, &why));
        ASSERT_EQ(again.buffers.size(), 2u);
        EXPECT_EQ(again.buffers[0].mv, 176.0);
        EXPECT_EQ(again.buffers[1].ph, 7.02);
    }
    ASSERT_TRUE(store->latest_calibration("bench 1", &calibration, &why)) << why.sentence;
    // Both calibrations are for the same bench, so the second, with slope 98.5 and offset -3.5,
    // must win over the first.
    EXPECT_EQ(calibration.id, ids[1]);
    EXPECT_EQ(calibration.bench, "bench 1");
    EXPECT_EQ(calibration.slope_percent, 98.5);
    EXPECT_EQ(calibration.offset_mv, -3.5);
    EXPECT_EQ(calibration.celsius, 20.0);

    // Only a session with a check can be a calibration.
    int64_t none = 0;
    // This session holds a titration and no check, so there is nothing to take a slope from.
    EXPECT_FALSE(store->save_calibration(titration, &none, &why));
    EXPECT_EQ(why.fault, store_fault::missing);
}

// Each bench's calibration in force is the latest of its own checks,
// whatever the other benches saved after it; a bench named in bytes that
// are not UTF-8 is matched byte for byte, and a bench without one is told.
TEST_F(StoreTest, CalibrationInForceIsTheBenchsOwn)
{
    auto store = open_ok();
    store_status why;
    // The single byte E4 followed by "n" is not valid UTF-8, so this name takes the path for other
    // bytes.
    const std::string latin1 = "B\xe4nk";
    struct saved_row {
        std::string bench;
        double slope;
    } saved[] = {{"bench-1", 96.0}, {"bench-5", 91.1}, {"bench-1", 97.0}, {latin1, 93.0}, {"bench-5", 92.0},
                 {"bench-10", 99.0}};
    // The benches are saved interleaved. The newest row of the file belongs to bench-10, so a
    // lookup that ignored the bench would answer 99.0 for bench-1 instead of 97.0.
    for (const saved_row &row : saved) {
        session_info info;
        info.kind = "electrode";
        info.bench = row.bench;
        int64_t check = 0, calibration = 0;
        ASSERT_TRUE(store->begin_session(info, &check, &why)) << why.sentence;
        stored_check c{{{4.01, 4.00, 176.0, 20.0}, {7.00, 7.02, 11.0, 20.0}}, 20.0, row.slope, -55.4, 1.0, "good"};
        ASSERT_TRUE(store->save_check(check, c, &why)) << why.sentence;
        ASSERT_TRUE(store->save_calibration(check, &calibration, &why)) << why.sentence;
    }
    // The names without a calibration are near misses: another case, a mere prefix, the empty
    // name, and the Latin-1 name spelled in UTF-8. A lookup that folds case, matches prefixes or
    // converts encodings would find something for them.
    struct {
        std::string bench;
        double slope;  // 0: none
    } cases[] = {{"bench-1", 97.0}, {"bench-5", 92.0}, {"bench-10", 99.0}, {latin1, 93.0},
                 {"bench-2", 0}, {"Bench-1", 0}, {"bench", 0}, {"", 0}, {"B\xc3\xa4nk", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bench);
        stored_calibration found;
        store_status status;
        bool has = store->latest_calibration(c.bench, &found, &status);
        ASSERT_EQ(has, c.slope != 0) << status.sentence;
        if (has) {
            EXPECT_EQ(found.slope_percent, c.slope);
            // The name is compared too, so the bytes that are not UTF-8 must also come back
            // unchanged.
            EXPECT_EQ(found.bench, c.bench);
        } else {
            EXPECT_EQ(status.fault, store_fault::missing);
        }
    }
}

TEST_F(StoreTest, OutboxKeepsOrderAndItsLimitAcrossRuns)
{
    store_status why;
    {
        // The inner block closes this store at its end, which stands for the end of one run; what
        // follows must come from the file.
        auto store = open_ok();
        // Topics alternate between b1 and b0, so the order checked below is that of the pushes
        // across topics, not one order per topic. The fourth push just reaches the limit of 4.
        for (int64_t seq = 1; seq <= 4; seq++)
            ASSERT_EQ(store->outbox_push("vantrel/lab/b" + std::to_string(seq % 2) + "/reading",
                                         "{\"seq\":" + std::to_string(seq) + "}", seq, 4, &why),
                      push_result::queued) << why.sentence;
        EXPECT_EQ(store->outbox_push("vantrel/lab/b1/reading", "{\"seq\":5}", 5, 4, &why), push_result::full);
        EXPECT_NE(why.sentence.find("limit"), std::string::npos) << why.sentence;
        std::vector<outbox_message> oldest;
        ASSERT_TRUE(store->outbox_oldest(2, &oldest, &why));
        ASSERT_EQ(oldest.size(), 2u);
        EXPECT_EQ(oldest[0].seq, 1);
        EXPECT_EQ(oldest[1].seq, 2);
        EXPECT_EQ(oldest[1].topic, "vantrel/lab/b0/reading");
        // Marking goes by the outbox's own id, not by seq. It frees the one place that the later
        // push of number 5 needs.
        ASSERT_TRUE(store->outbox_mark_sent(oldest[0].id, &why));
    }
    // A later run finds what was left, in order, and room for one more.
    auto store = open_ok();
    int64_t waiting = 0;
    ASSERT_TRUE(store->outbox_count(&waiting, &why));
    EXPECT_EQ(waiting, 3);
    // The JSON is 9 characters and the NUL makes 10. The explicit length carries the NUL into the
    // payload, and the comparison below shows that it is not cut off.
    EXPECT_EQ(store->outbox_push("vantrel/lab/b1/reading", std::string("{\"seq\":5}\0", 10), 5, 4, &why),
              push_result::queued);
    std::vector<outbox_message> all;
    ASSERT_TRUE(store->outbox_oldest(10, &all, &why));
    ASSERT_EQ(all.size(), 4u);
    // Message 1 was marked sent, so index 0 holds number 2 and index 3 holds number 5.
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(all[i].seq, int64_t(i + 2));
    EXPECT_EQ(all[3].payload, std::string("{\"seq\":5}\0", 10));
    // Marking one in the middle sent leaves the others in order.
    ASSERT_TRUE(store->outbox_mark_sent(all[1].id, &why));
    ASSERT_TRUE(store->outbox_oldest(10, &all, &why));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].seq, 2);
    EXPECT_EQ(all[1].seq, 4);
    EXPECT_EQ(all[2].seq, 5);
}

// Run in a private mount namespace over a small tmpfs (see CMakeLists):
// samples until the disk is full, which is said as such; every sample
// stored before is kept and the file stays sound.
TEST_F(StoreTest, FullDiskEndsWritingAndKeepsWhatWasWritten)
{
    const char *small = getenv("STORE_SMALL_DISK");
    if (small == nullptr)
        GTEST_SKIP() << "runs under unshare with a small tmpfs in STORE_SMALL_DISK";
    // Pointing path at the small disk makes open_ok() and one() work there; the fixture's own
    // folder stays unused.
    path = std::string(small) + "/records.db";
    auto store = open_ok();
    ASSERT_NE(store, nullptr);
    int64_t session = begin(*store);
    store_status why;
    int64_t stored = 0;
    // The bound only keeps the loop from running on if the disk does not fill. In that case no
    // fault is reported and the check below fails.
    for (int64_t seq = 1; seq < 1000000; seq++) {
        stored_sample s = make_sample(seq, 7.0);
        s.readings[0].time = std::string(200, 'x');  // fills the disk sooner
        if (!store->add_sample(session, s, &why))
            break;
        // Moves on only after a successful add, so it ends as the number of the last sample known
        // to be stored.
        stored = seq;
    }
    EXPECT_EQ(why.fault, store_fault::full) << why.sentence;
    EXPECT_NE(why.sentence.find("is full"), std::string::npos) << why.sentence;
    EXPECT_GT(stored, 10);
    // The store is closed first, so the checks below read the file as a finished run leaves it.
    store.reset();
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    // Exact equality works both ways: no stored sample is missing, and the one that failed left no
    // row.
    EXPECT_EQ(one("SELECT count(*) FROM samples"), std::to_string(stored));
}

}  // namespace
