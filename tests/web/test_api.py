"""vantrel serve's API over HTTP (Python's http.client), through the
simulated meter: the sample's fields, the session and its CSV, a reconnect
of the event stream with Last-Event-ID that loses nothing, refusals that
leave the server serving, the record store of serve --db (every sample,
and each titration run from the page as titrate keeps one), the exit
code when the port is taken (naming what holds it) or the store fails,
and a start again at once on the same port. VANTREL names the host
program."""
import json
import os
import socket
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "browser"))
from served import Served, wait_for  # noqa: E402

import pytest  # noqa: E402

VANTREL = os.environ["VANTREL"]
FIELDS = {"time", "seq", "ph", "mv", "celsius", "status", "seconds", "ml", "calibrated_ph", "state"}


@pytest.fixture(scope="module")
def served():
    server = Served(VANTREL, ["--mode", "fixed", "--fixed", "6.86,8,25"])
    yield server
    assert server.stop() == 0


def read_events(response, count):
    """The next COUNT events of a stream: (id, data) pairs."""
    events, event = [], {}
    while len(events) < count:
        line = response.fp.readline().decode("utf-8")
        assert line, "the stream ended"
        line = line.rstrip("\r\n")
        if line.startswith("id: "):
            event["id"] = int(line[4:])
        elif line.startswith("data: "):
            event["data"] = json.loads(line[6:])
        elif line == "" and "data" in event:
            events.append((event["id"], event["data"]))
            event = {}
    return events


def open_stream(served, last_id=None):
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", served.port, timeout=30)
    connection.request("GET", "/api/events", headers={} if last_id is None else {"Last-Event-ID": str(last_id)})
    response = connection.getresponse()
    assert response.status == 200
    assert response.getheader("Content-Type").startswith("text/event-stream")
    return connection, response


def test_latest_is_the_last_sample_with_its_fields(served):
    latest = wait_for(lambda: served.get_json("/api/latest"), "a first sample")
    assert set(latest) == FIELDS
    assert (latest["ph"], latest["mv"], latest["celsius"], latest["status"]) == (6.86, 8, 25, "ok")
    assert latest["ml"] is None and latest["calibrated_ph"] is None
    session = served.get_json("/api/session")
    seqs = [s["seq"] for s in session["samples"]]
    assert seqs == list(range(1, len(seqs) + 1)) and seqs[-1] >= latest["seq"]


def test_a_reconnect_with_last_event_id_loses_nothing(served):
    connection, response = open_stream(served)
    first = read_events(response, 2)
    connection.close()  # the viewer's network drops
    last_seen = first[-1][0]
    wait_for(lambda: served.get_json("/api/latest")["seq"] >= last_seen + 2, "two samples while away")
    connection, response = open_stream(served, last_seen)
    again = read_events(response, 3)
    connection.close()
    assert [i for i, _ in first] == [first[0][0], first[0][0] + 1]
    assert [i for i, _ in again] == [last_seen + 1, last_seen + 2, last_seen + 3]
    samples = served.get_json("/api/session")["samples"]
    for seq, data in first + again:
        assert data["seq"] == seq
        assert {k: data[k] for k in ("time", "ph", "mv", "celsius")} == \
               {k: samples[seq - 1][k] for k in ("time", "ph", "mv", "celsius")}


def test_the_session_csv_has_logs_columns_and_a_row_a_sample(served):
    status, headers, csv = served.request("GET", "/download/session.csv")
    lines = csv.splitlines()
    assert status == 200 and headers["Content-Type"].startswith("text/csv")
    assert lines[0] == ",".join(["sample"] + [f"{n}_time,{n}_seconds,{n},{n}_status"
                                              for n in ("ph", "millivolts", "celsius")])
    row = lines[1].split(",")
    assert row[0] == "1" and row[3:5] == ["6.86", "ok"] and row[7:9] == ["8", "ok"]
    assert len(lines) - 1 <= served.get_json("/api/latest")["seq"]


@pytest.mark.parametrize("method, path, fields, token, status", [
    ("GET", "/nothing-here", None, None, 404),
    ("GET", "/../../../etc/passwd", None, None, 404),
    ("GET", "/%2e%2e/%2e%2e/etc/passwd", None, None, 404),
    ("POST", "/api/titration/start", {"mode": "hand"}, None, 403),
    ("POST", "/api/titration/start", {"mode": "hand"}, "f" * 32, 403),
    ("POST", "/api/label", {"name": "x" * 20000}, "valid", 413),
    ("POST", "/api/titration/volume", {"ml": "1"}, "valid", 409),
])
def test_refusals_leave_the_server_serving(served, method, path, fields, token, status):
    if token == "valid":
        token = served.token
    if method == "GET":
        got = served.request(method, path)[0]
    else:
        got = served.control(path, fields, token)[0]
    assert got == status
    assert served.request("GET", "/api/latest")[0] == 200


def test_a_label_in_bytes_that_are_not_utf8_comes_back_as_u_fffd(served):
    """The page's name and note are a user's bytes (here Latin-1, and bytes
    no text has): the server's JSON stays UTF-8, each such byte U+FFFD."""
    status, _, answer = served.control("/api/label", {"name": "caf%E9", "note": "%FF%FE ok"}, served.token)
    assert status == 200
    assert json.loads(answer) == {"name": "caf\ufffd", "note": "\ufffd\ufffd ok"}
    state = served.get_json("/api/state")
    assert (state["name"], state["note"]) == ("caf\ufffd", "\ufffd\ufffd ok")


def test_with_db_every_sample_served_is_in_the_record_store(tmp_path):
    """The page's CSV and the store's export of the session: the same rows."""
    db = str(tmp_path / "records.db")
    server = Served(VANTREL, ["--mode", "fixed", "--fixed", "4.01,174,20"],
                    serve_options=["--db", db, "--sample", "buffer-4"])
    try:
        wait_for(lambda: (server.get_json("/api/latest") or {}).get("seq", 0) >= 2, "two samples")
        served = server.request("GET", "/download/session.csv")[2].splitlines()
    finally:
        assert server.stop() == 0
    history = subprocess.run([VANTREL, "history", "--db", db], capture_output=True, text=True, check=True).stdout
    sessions = [line.split()[0] for line in history.splitlines() if " serve " in line and "buffer-4" in line]
    assert len(sessions) == 1, history
    stored = subprocess.run([VANTREL, "export", sessions[0], "--db", db, "--csv"],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(served) >= 3 and stored[:len(served)] == served


def vantrel(*args):
    return subprocess.run([VANTREL, *args], capture_output=True, text=True, check=True).stdout


def page_titration(server):
    return server.get_json("/api/state")["titration"] or {}


def run_by_hand(server, volumes, refused=()):
    """A titration by hand from the page: the reading before any titrant,
    then one a volume entered; then the volumes REFUSED, each (text,
    status, sentence); its CSV once stopped."""
    assert server.control("/api/titration/start", {"mode": "hand"}, server.token)[0] == 200
    for count, ml in enumerate([None, *volumes], start=1):
        if ml is not None:
            assert server.control("/api/titration/volume", {"ml": ml}, server.token)[0] == 200
        wait_for(lambda: len(page_titration(server).get("points", [])) == count, f"reading {count}")
    for ml, status, sentence in refused:
        got, _, answer = server.control("/api/titration/volume", {"ml": ml}, server.token)
        assert (got, json.loads(answer)) == (status, {"error": sentence}), ml
    assert server.control("/api/titration/stop", {}, server.token)[0] == 200
    return server.request("GET", "/download/titration.csv")[2]


def stored_sessions(db):
    with sqlite3.connect(db) as store:
        return store.execute("SELECT id, kind, bench, device, sample, grp, note, ended IS NOT NULL"
                             " FROM sessions ORDER BY id").fetchall()


def test_with_db_a_titration_from_the_page_is_stored_as_titrate_stores_one(tmp_path):
    """Three titrations from the page: at the simulated meter's own rate
    (started first, so that its equivalence point is still ahead) to its
    max_ml, under --sample and --note; by hand under the page's name and
    note, with volumes the burette box refuses, stopped; by hand again, under way when serve ends. Each is a
    titrate session of its own, its export the page's titration CSV and its
    stored analysis analyze's of that CSV."""
    db = str(tmp_path / "records.db")
    server = Served(VANTREL, ["--acid-ml", "2", "--rate", "20"],
                    serve_options=["--db", db, "--bench", "bench-7", "--group", "9b",
                                   "--sample", "from the options", "--note", "the options' note"])
    try:
        assert server.control("/api/titration/start", {"mode": "rate", "rate": "20", "max_ml": "3.5",
                                                       "sample_ml": "2", "titrant_molar": "0.1"},
                              server.token)[0] == 200
        wait_for(lambda: page_titration(server).get("running") is False, "the titration past its max_ml")
        at_rate = server.request("GET", "/download/titration.csv")[2]
        server.control("/api/label", {"name": "Bench 7 by hand", "note": "burette A"}, server.token)
        # Refused as titrate's prompt refuses them, and nothing of them stored.
        by_hand = run_by_hand(server, ["1.5", "2,5"], refused=[
            ("2,25", 400, "2.25 mL is less than the 2.50 mL added so far: the volume added in all, please"),
            ("100.5", 400, "100.50 mL is more than the burette's 100.00 mL (--burette-ml)"),
            ("1e2", 400, "a volume in mL, please, such as 12.5 or 12,5")])
        words = page_titration(server)["analysis"]["words"]  # no amounts: the page's boxes named
        assert "in the boxes before Start to compute it" in words and "--" not in words, words
        assert server.control("/api/titration/start", {"mode": "hand"}, server.token)[0] == 200
        wait_for(lambda: page_titration(server).get("points"), "the last titration's first reading")
    finally:
        assert server.stop() == 0

    sessions = stored_sessions(db)
    assert [s[1] for s in sessions] == ["serve", "titrate", "titrate", "titrate"]
    device = sessions[0][3]
    assert sessions[1][2:] == ("bench-7", device, "from the options", "9b", "the options' note", 1)
    assert sessions[2][2:] == ("bench-7", device, "Bench 7 by hand", "9b", "burette A", 1)
    assert sessions[3][7] == 1
    with sqlite3.connect(db) as store:
        options = json.loads(store.execute("SELECT options FROM titrations WHERE session = 2").fetchone()[0])
        equivalence_ml = store.execute("SELECT equivalence_ml FROM titrations WHERE session = 2").fetchone()[0]
        volumes = [ml for (ml,) in store.execute("SELECT ml FROM samples WHERE session = 3 ORDER BY seq")]
        last_readings = store.execute("SELECT count(*) FROM samples WHERE session = 4").fetchone()[0]
    assert volumes == [0.0, 1.5, 2.5]
    assert (options["rate_ml_per_minute"], options["max_ml"], options["sample_ml"], options["titrant_molar"]) == \
           (20, 3.5, 2, 0.1)
    assert 0.5 < equivalence_ml < 2.5
    assert last_readings >= 1

    for session, csv, amounts in (("2", at_rate, ["--sample-ml", "2", "--titrant-molar", "0.1"]), ("3", by_hand, [])):
        assert vantrel("export", session, "--db", db, "--csv") == csv
        (tmp_path / "page.csv").write_text(csv)
        analyzed = vantrel("analyze", str(tmp_path / "page.csv"), *amounts, "--json")
        assert vantrel("export", session, "--db", db, "--json") == analyzed
    rows = {line.split()[0]: line for line in vantrel("history", "--db", db).splitlines()[1:]
            if not line.lstrip().startswith("note:")}
    assert f"equivalence point, first at {equivalence_ml:.2f} mL" in rows["2"] and " titrate " in rows["2"]


def test_a_titration_the_store_refuses_ends_serve_with_its_code_and_a_sentence(tmp_path):
    """The store takes the page's samples but not the titration's analysis
    (a trigger of the test's own refuses it): serve ends at the titration's
    end, with the store's exit code and one sentence, not in silence."""
    db = str(tmp_path / "records.db")
    first = Served(VANTREL, ["--mode", "fixed", "--fixed", "5,120,22"], serve_options=["--db", db])
    wait_for(lambda: first.get_json("/api/latest"), "a first sample")
    assert first.stop() == 0
    with sqlite3.connect(db) as store:
        store.execute("CREATE TRIGGER refused BEFORE INSERT ON titrations BEGIN SELECT RAISE(ABORT, 'refused'); END")
    server = Served(VANTREL, ["--mode", "fixed", "--fixed", "5,120,22"], serve_options=["--db", db])
    try:
        run_by_hand(server, ["1"])
        wait_for(lambda: server.process.poll() is not None, "serve ended by the store's refusal")
        said = server.process.stderr.read()
    finally:
        code = server.stop()
    assert code == 32, said
    assert f"vantrel: cannot write {db} (while storing the titration)" in said, said


def test_calibrated_gives_the_ph_of_the_calibration_in_force_on_the_page_and_in_the_store(tmp_path):
    """The simulated electrode at 96 % and +12 mV checked at 20 °C and saved;
    then 200 mV at 20 °C: by hand 7 - (200 - 12) / (0.96 x 58.167) = 3.633
    (the fit's own slope and offset within 0.3 % and 0.3 mV), in each
    sample's calibrated_ph and in the store beside the meter's pH, for the
    session and for a titration run from the page."""
    db = str(tmp_path / "records.db")
    subprocess.run([VANTREL, "simulate", "--delay-ms", "0", "--mode", "buffers", "--slope-percent", "96",
                    "--offset-mv", "12", "--celsius", "20", "--", "sh", "-c",
                    'printf "\\n\\n\\n" | "$0" electrode --db "$1" --save', VANTREL, db],
                   capture_output=True, check=True)
    server = Served(VANTREL, ["--mode", "fixed", "--fixed", "7.01,200,20"],
                    serve_options=["--db", db, "--calibrated"])
    try:
        latest = wait_for(lambda: server.get_json("/api/latest"), "a first sample")
        run_by_hand(server, ["1"])
        events = server.get_json("/api/session")["samples"]
    finally:
        assert server.stop() == 0
    assert latest["ph"] == 7.01 and abs(latest["calibrated_ph"] - 3.633) < 0.01, latest
    assert all(e["calibrated_ph"] == latest["calibrated_ph"] for e in events)
    with sqlite3.connect(db) as store:
        sessions = store.execute("SELECT id, kind, calibration FROM sessions ORDER BY id").fetchall()
        stored = store.execute("SELECT session, ph, calibrated_ph FROM samples ORDER BY session, seq").fetchall()
    assert sessions == [(1, "electrode", None), (2, "serve", 1), (3, "titrate", 1)]
    assert {session for session, _, _ in stored} == {2, 3}
    for session, ph, calibrated in stored:
        assert ph == 7.01 and abs(calibrated - latest["calibrated_ph"]) < 0.0005, (session, calibrated)


def test_a_port_taken_ends_with_its_code_and_a_sentence():
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    port = holder.getsockname()[1]
    try:
        done = subprocess.run([VANTREL, "simulate", "--", VANTREL, "serve", "--listen", f"127.0.0.1:{port}"],
                              capture_output=True, text=True, timeout=60)
    finally:
        holder.close()
    assert done.returncode == 40, done.stderr
    with open("/proc/self/comm") as comm:
        holder = f"{comm.read().strip()} (pid {os.getpid()})"
    assert f"cannot listen on 127.0.0.1:{port}: Address already in use, held by {holder}\n" in done.stderr
    assert "token" not in done.stdout + done.stderr


def lingering(port):
    """Whether a connection of PORT's own side is in TIME-WAIT (state 06)."""
    with open("/proc/net/tcp") as table:
        return any(int(fields[1].split(":")[1], 16) == port and fields[3] == "06"
                   for fields in (line.split() for line in list(table)[1:]))


def test_serve_started_again_at_once_answers_on_the_same_port():
    """Stopped while a viewer's stream is open, serve closes its side first,
    which lingers in TIME-WAIT; started again at once on that port, it
    listens there all the same."""
    first = Served(VANTREL, ["--mode", "fixed", "--fixed", "7,0,25"])
    connection, response = open_stream(first)
    read_events(response, 1)
    assert first.stop() == 0
    response.fp.read()  # to the stream's end, as a browser reads it, then closed
    response.close()
    connection.close()
    wait_for(lambda: lingering(first.port), "the server's side in TIME-WAIT", limit_s=5, step_s=0.05)
    again = Served(VANTREL, ["--mode", "fixed", "--fixed", "7,0,25"], listen=f"127.0.0.1:{first.port}")
    try:
        assert again.port == first.port
        wait_for(lambda: again.get_json("/api/latest"), "a sample on the same port")
    finally:
        assert again.stop() == 0
