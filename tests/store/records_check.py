#!/usr/bin/env python3
"""The record store through the host program, inside a door to the
simulated meter: records_check.py CASE HOST WORK [ARGS]. Each case says
what it found and exits 1 at the first thing wrong."""

import os
import signal
import sqlite3
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree


def fail(message):
    print("records_check: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def fresh(work):
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)


def run(host, *args, want=0, stdin=None, env=None):
    done = subprocess.run([host, *args], input=stdin, capture_output=True, env=env)
    if done.returncode != want:
        fail("%s: exit %d, not %d\n%s" % (b" ".join(a if isinstance(a, bytes) else a.encode() for a in args),
                                          done.returncode, want, done.stderr.decode(errors="replace")))
    return done


def connect(path):
    """A reader as any other program is: Python's own sqlite3, read-only."""
    return sqlite3.connect("file:%s?mode=ro" % path, uri=True)


def log_export(host, work):
    """export of a log session gives the CSV rows log -o wrote."""
    fresh(work)
    db, csv = os.path.join(work, "records.db"), os.path.join(work, "log.csv")
    run(host, "log", "-n", "3", "-i", "0", "-o", csv, "--db", db, "--sample", "tap water", "--group", "9b")
    exported = run(host, "export", "1", "--db", db, "--csv").stdout
    with open(csv, "rb") as written:
        original = written.read()
    expect(exported == original, "export differs from log -o:\n%r\n%r" % (exported, original))
    expect(original.count(b"\n") == 4, "log wrote %d lines, not a header and 3 rows" % original.count(b"\n"))
    listed = run(host, "history", "--db", db).stdout.decode()
    expect("tap water" in listed and " log " in listed, "history lacks the session:\n" + listed)
    # An existing file is refused with the one way that exists, and replaced only when told.
    kept = os.path.join(work, "kept.csv")
    with open(kept, "wb") as other:
        other.write(b"a user's own file\n")
    said = run(host, "export", "1", "--db", db, "--csv", "-o", kept, want=18).stderr.decode()
    expect("--force" in said and "--append" not in said, "export's refusal names no way out:\n" + said)
    with open(kept, "rb") as other:
        expect(other.read() == b"a user's own file\n", "export changed a file it refused")
    run(host, "export", "1", "--db", db, "--csv", "-o", kept, "--force")
    with open(kept, "rb") as other:
        expect(other.read() == original, "export --force did not write the session")


def remove_locks_of(pid):
    """The meter's lock file that a killed process leaves: its owner's to
    remove, and this test's, before a reader of another user meets it on a
    line of the same number."""
    folder = os.environ.get("VANTREL_LOCK_DIR", "/run/lock")
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if not name.startswith("LCK.."):
            continue
        # Other tests' lock files and turns come and go meanwhile.
        try:
            with open(path) as f:
                if f.read().strip() == str(pid):
                    os.remove(path)
        except FileNotFoundError:
            pass


def killed(host, work):
    """log killed with SIGKILL while a reader queries: the file passes the
    integrity check and holds every sample but at most the last."""
    fresh(work)
    db, csv = os.path.join(work, "records.db"), os.path.join(work, "log.csv")
    writer = subprocess.Popen([host, "log", "-n", "0", "-i", "0", "-o", csv, "--db", db],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen, queries = 0, 0
    while seen < 3 and writer.poll() is None:
        if os.path.exists(db + "-wal"):
            try:
                with connect(db) as reader:
                    counted = reader.execute("SELECT count(*) FROM samples").fetchone()[0]
            except sqlite3.OperationalError as error:
                # Before the schema is there the table is missing; nothing else may fail.
                expect("no such table" in str(error), "a reader failed while the writer wrote: %s" % error)
                counted = 0
            expect(counted >= seen, "a reader saw %d samples after %d" % (counted, seen))
            seen, queries = counted, queries + 1
        time.sleep(0.05)
    expect(writer.poll() is None, "log ended by itself")
    writer.send_signal(signal.SIGKILL)
    writer.wait()
    remove_locks_of(writer.pid)
    with sqlite3.connect(db) as after:
        expect(after.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity check failed")
        rows = after.execute("SELECT seq, ph, mv, celsius FROM samples ORDER BY seq").fetchall()
    with open(csv) as written:
        csv_rows = [line.split(",") for line in written.read().splitlines()[1:]]
    complete = [r for r in csv_rows if len(r) == 13]
    expect([r[0] for r in rows] == list(range(1, len(rows) + 1)), "samples missing: %r" % [r[0] for r in rows])
    # A sample is stored before its CSV row is written: the store holds
    # every row the CSV has, and at most the one being taken besides.
    expect(len(complete) <= len(rows) <= len(complete) + 1,
           "%d samples stored, the CSV has %d" % (len(rows), len(complete)))
    for stored, row in zip(rows, complete):
        expect(abs(stored[1] - float(row[3])) < 1e-3 * max(1.0, abs(stored[1])), "pH differs: %r %r" % (stored, row))
    print("killed after %d samples, %d stored, %d reader queries" % (len(complete), len(rows), queries))


HOSTILE = [
    ("--sample", b"'); DROP TABLE sessions; --", b"'); DROP TABLE sessions; --"),
    ("--group", b'it\'s "9b"\nline two', b'it\'s "9b"\\nline two'),
    ("--note", b"\xff\xfe caf\xc3\xa9 \\ \x1b[31m", b"\\xff\\xfe caf\xc3\xa9 \\\\ \\x1b[31m"),
]


def hostile(host, work):
    """Quotes, SQL, newlines, escapes and bytes that are not UTF-8: stored
    and shown back exactly."""
    fresh(work)
    db = os.path.join(work, "records.db")
    options = [part for option, text, _ in HOSTILE for part in (option.encode(), text)]
    run(host, "log", "-n", "1", "-i", "0", "-o", os.path.join(work, "log.csv"), "--db", db, *options)
    with sqlite3.connect(db) as check:
        tables = {name for (name,) in check.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")}
        stored = check.execute("SELECT CAST(sample AS BLOB), CAST(grp AS BLOB), CAST(note AS BLOB)"
                               " FROM sessions").fetchall()
    expect("sessions" in tables and "samples" in tables, "tables gone: %r" % tables)
    expect(stored == [tuple(text for _, text, _ in HOSTILE)], "stored as %r" % stored)
    listed = run(host, "history", "--db", db).stdout
    for _, _, shown in HOSTILE:
        expect(shown in listed, "history does not show %r:\n%r" % (shown, listed))
    expect(listed.count(b"\n") == 3, "history is not a heading, one line and its note:\n%r" % listed)


def refusals(host, work):
    """Files that are not ours, or newer, end with their code and a
    sentence, and stay byte for byte as they were."""
    fresh(work)
    text = os.path.join(work, "notes.txt")
    with open(text, "wb") as f:
        f.write(b"ph,ml\n7.0,0\n")
    other = os.path.join(work, "contacts.db")
    with sqlite3.connect(other) as c:
        c.execute("CREATE TABLE contacts (name TEXT)")
    newer = os.path.join(work, "newer.db")
    with sqlite3.connect(newer) as c:
        c.execute("PRAGMA application_id = %d" % 0x5654524c)
        c.execute("PRAGMA user_version = 99")
        c.execute("CREATE TABLE future (x)")
    for path, code, words in ((text, 30, "not an SQLite file"), (other, 30, "another program"),
                              (newer, 31, "newer version")):
        with open(path, "rb") as f:
            before = f.read()
        for args in (["log", "-n", "1", "-i", "0", "-o", os.path.join(work, "x.csv"), "--db", path],
                     ["history", "--db", path]):
            done = run(host, *args, want=code)
            expect(words in done.stderr.decode(), "no sentence: %r" % done.stderr)
            with open(path, "rb") as f:
                expect(f.read() == before, "%s changed" % path)
        expect(not os.path.exists(os.path.join(work, "x.csv")), "log wrote a CSV before it refused the store")

    # Another writer holding the store past VANTREL_DB_WAIT: 33, nothing
    # written meanwhile, and the other writer's own transaction intact.
    ours = os.path.join(work, "records.db")
    run(host, "log", "-n", "1", "-i", "0", "-o", os.path.join(work, "first.csv"), "--db", ours, "--quiet")
    holder = sqlite3.connect(ours, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    holder.execute("UPDATE sessions SET note = 'held'")
    env = dict(os.environ, VANTREL_DB_WAIT="0.2")
    done = subprocess.run([host, "log", "-n", "1", "-i", "0", "-o", os.path.join(work, "second.csv"), "--db", ours],
                          capture_output=True, env=env)
    expect(done.returncode == 33, "a held store ended log with %d, not 33" % done.returncode)
    expect(b"another writer" in done.stderr, "no sentence: %r" % done.stderr)
    expect(not os.path.exists(os.path.join(work, "second.csv")), "log wrote a CSV before it gave up")
    holder.execute("COMMIT")
    holder.close()
    # A CSV that cannot be written takes back the session just begun.
    run(host, "log", "-n", "1", "-i", "0", "-o", os.path.join(work, "no-such-folder", "x.csv"), "--db", ours,
        want=6)
    with connect(ours) as check:
        expect(check.execute("SELECT count(*), min(note) FROM sessions").fetchone() == (1, "held"),
               "the store changed while held")


def titrations(host, work, how):
    """A titration into the store (at a rate, or by hand), exported as the
    CSV titrate wrote."""
    db = os.path.join(work, "records.db")
    number = len([name for name in os.listdir(work) if name.startswith("titration-")])
    csv = os.path.join(work, "titration-%d.csv" % number)
    common = ["-o", csv, "--db", db, "--sample", "vinegar <%d> & \"co\"" % number, "--group", "9b"]
    if how == "rate":
        run(host, "titrate", "--rate", "24", "--max-ml", "4.5", "--sample-ml", "3", "--titrant-molar", "0.1",
            *common)
    else:
        run(host, "titrate", *common, stdin=b"\n2.0\n\nq\n")
    exported = run(host, "export", str(number + 1), "--db", db, "--csv").stdout
    with open(csv, "rb") as f:
        expect(f.read() == exported, "export of titration %d differs from its CSV" % number)
    analysis = run(host, "export", str(number + 1), "--db", db, "--json").stdout
    analyzed = run(host, "analyze", csv, *(["--sample-ml", "3", "--titrant-molar", "0.1"] if how == "rate" else []),
                   "--json").stdout
    expect(analysis == analyzed, "the stored analysis differs from analyze's:\n%r\n%r" % (analysis, analyzed))


def report(host, work, count):
    db = os.path.join(work, "records.db")
    page = os.path.join(work, "report.html")
    run(host, "report", "--db", db, "--since", "2000-01-01", "-o", page)
    with open(page, "rb") as f:
        html = f.read()
    expect(html.startswith(b"<!DOCTYPE html>"), "not an HTML page")
    # The page is well-formed XML too: every element closed, every text escaped.
    root = ElementTree.fromstring(html.split(b"\n", 1)[1])
    curves = [p for p in root.iter() if p.tag == "polyline"]
    expect(len(curves) == int(count), "%d curves for %s titrations" % (len(curves), count))
    for number, curve in enumerate(curves):
        with open(os.path.join(work, "titration-%d.csv" % number)) as f:
            readings = len(f.read().splitlines()) - 1
        shown = len(curve.get("points").split())
        expect(shown == readings, "curve %d has %d points for %d readings" % (number, shown, readings))
    marks = [c for c in root.iter() if c.tag == "circle"]
    expect(len(marks) == 1, "%d equivalence marks, not the rate titration's one" % len(marks))
    rows = [r for body in root.iter() if body.tag == "tbody" for r in body if r.tag == "tr"]
    expect(len(rows) == int(count), "%d table rows" % len(rows))
    expect(b"vinegar &lt;0&gt; &amp; &quot;co&quot;" in html, "the sample's name is not escaped")
    with open(page, "rb") as f:
        before = f.read()
    done = run(host, "report", "--db", db, "-o", page, want=18)  # never over an existing file
    expect(b"--force" in done.stderr or b"exists" in done.stderr, "no sentence: %r" % done.stderr)
    with open(page, "rb") as f:
        expect(f.read() == before, "the page was overwritten")


# 2040-06-01T12:00:00Z, past the end of i386's 32-bit time_t (2038-01-19).
JUNE_2040 = 2222164800


def clock_at(fakeclock, seconds):
    """The environment of a program whose wall clock starts at SECONDS."""
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD", ""), fakeclock) if p)
    return dict(os.environ, LD_PRELOAD=preload, VANTREL_FAKE_CLOCK=str(seconds), TZ="UTC")


def after_2038(host, work, fakeclock):
    """A session of June 2040, the program's clock set there: stored with its
    dates, listed from them, and exported as log wrote it."""
    fresh(work)
    db, csv = os.path.join(work, "records.db"), os.path.join(work, "log.csv")
    in_2040 = clock_at(fakeclock, JUNE_2040)
    run(host, "log", "-n", "2", "-i", "0", "-o", csv, "--db", db, env=in_2040)
    with open(csv, "rb") as written:
        original = written.read()
    rows = [line.split(b",") for line in original.splitlines()[1:]]
    expect(len(rows) == 2, "log wrote %d rows, not 2" % len(rows))
    for row in rows:
        for time in (row[1], row[5], row[9]):
            expect(time.startswith(b"2040-06-01T12:00:0") and time.endswith(b"+00:00"),
                   "a reading's time is not of 2040-06-01 12:00 UTC: %r" % time)
    with connect(db) as reader:
        started, ended = reader.execute("SELECT started, ended FROM sessions").fetchone()
    expect(started.startswith("2040-06-01T12:00:0") and started.endswith("Z"), "stored as begun " + started)
    expect(ended is not None and started < ended < "2040-06-01T12:01", "stored as ended %r" % ended)
    # Listed from the dates, by the program with its clock in 2040 and with the machine's.
    for env in (in_2040, None):
        listed = run(host, "history", "--db", db, "--since", "2040-06-01", env=env).stdout.decode()
        expect(" " + started + " " in listed, "history --since 2040-06-01 lacks the session:\n" + listed)
        later = run(host, "history", "--db", db, "--since", "2040-06-02", env=env).stdout.decode()
        expect("2040-06-01" not in later, "history --since 2040-06-02 lists the session:\n" + later)
    exported = run(host, "export", "1", "--db", db, "--csv", env=in_2040).stdout
    expect(exported == original, "export differs from log -o:\n%r\n%r" % (exported, original))
    described = run(host, "export", "1", "--db", db, "--json").stdout.decode()
    expect('"started": "%s"' % started in described, "export --json lacks the start:\n" + described)


CASES = {"log-export": log_export, "killed": killed, "hostile": hostile, "refusals": refusals,
         "titrations": titrations, "report": report, "after-2038": after_2038}

if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in CASES:
        fail("usage: records_check.py %s HOST WORK [ARGS]" % "|".join(CASES))
    CASES[sys.argv[1]](*sys.argv[2:])
