"""serve --class --db keeps the class: three benches publishing behind
simulated meters and a fourth whose messages are written by hand (a
duplicate, a gap, a second run), the class view stopped in the middle and
started again on the same store. One scenario, checked many ways: the store
ends with every sample each bench sent, once, in the session of its run."""
import json
import signal
import sqlite3
import time

import paho.mqtt.client as mqtt

from broker import password_of, start_class_view
from test_publish import publish, said_counts, start

LAB = "keep"
COUNT = 12   # a simulated sample takes about 0.9 s
VALUES = {"bench01": (4.01, 177.0, 21.0), "bench02": (7.0, 0.0, 22.0), "bench03": (9.5, -146.0, 23.0)}
TIME = "2027-01-04T10:00:%02d.000+01:00"


def by_hand(broker):
    """bench04, a client that publishes what a test writes, as QoS 1."""
    client = mqtt.Client()
    client.username_pw_set("bench04", password_of("bench04"))
    client.connect("127.0.0.1", broker.port)
    client.loop_start()
    return client


def send(client, run, seq):
    message = {"time": TIME % seq, "run": run, "seq": seq, "ph": 6.5, "mv": 29.5, "celsius": 20.0,
               "status": "ok", "bench": "bench04"}
    client.publish(f"vantrel/{LAB}/bench04/reading", json.dumps(message), qos=1).wait_for_publish(10)


def stored_counts(store):
    try:
        with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
            return dict(db.execute("SELECT bench, count(*) FROM sessions JOIN samples ON session = id"
                                   " GROUP BY bench"))
    except sqlite3.Error:
        return {}


def wait_for(done, seconds, what):
    deadline = time.monotonic() + seconds
    while not done():
        assert time.monotonic() < deadline, what
        time.sleep(0.1)


def test_class_view_keeps_every_sample_once_across_its_restart(broker, vantrel, tmp_path):
    store = str(tmp_path / "class.db")
    login = ["--credentials", broker.credentials_file("class"), "--db", store]
    view, _ = start_class_view(vantrel, broker.url, LAB, *login)
    benches = {b: start(publish(vantrel, broker, b, LAB, "-n", str(COUNT), "-i", "0",
                                meter=("--delay-ms", "0", "--mode", "fixed", "--fixed", ",".join(map(str, v)))))
               for b, v in VALUES.items()}
    hand = by_hand(broker)
    for seq in (1, 2, 2, 5):          # 2 again, as after a reconnect; 3 and 4 never sent
        send(hand, "run-a", seq)
    wait_for(lambda: all(stored_counts(store).get(b, 0) >= 3 for b in VALUES), 60, "no bench's samples are stored")

    view.send_signal(signal.SIGTERM)
    assert view.wait(timeout=20) == 0, view.stderr.read()
    # While the class view is away the broker keeps what comes for it.
    send(hand, "run-a", 6)
    send(hand, "run-b", 1)            # the bench's next run starts at 1 again
    hand.publish(f"vantrel/{LAB}/bench04/state", "finished", qos=1, retain=True).wait_for_publish(10)
    time.sleep(1)
    counts_while_away = stored_counts(store)
    view, _ = start_class_view(vantrel, broker.url, LAB, *login)

    for bench, run in benches.items():
        err = run.communicate(timeout=90)[1]
        assert run.returncode == 0, f"{bench}: {err}"
        assert said_counts(err) == (COUNT, COUNT), err
    everything = {**{b: COUNT for b in VALUES}, "bench04": 5}
    wait_for(lambda: stored_counts(store) == everything, 60, "not every sample is stored")
    view.send_signal(signal.SIGTERM)
    assert view.wait(timeout=20) == 0, view.stderr.read()
    hand.loop_stop()
    # The restart came while the benches sent: some of their samples
    # arrived after it, none was lost, none kept twice.
    assert all(counts_while_away[b] < COUNT for b in VALUES), counts_while_away

    db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
    sessions = db.execute("SELECT id, kind, lab, bench, run, ended IS NOT NULL FROM sessions ORDER BY bench, run")
    sessions = {(bench, run): (id, kind, lab, ended) for id, kind, lab, bench, run, ended in sessions}
    assert sorted(b for b, _ in sessions) == ["bench01", "bench02", "bench03", "bench04", "bench04"]
    assert {kind for _, kind, _, _ in sessions.values()} == {"publish"}
    assert {lab for _, _, lab, _ in sessions.values()} == {LAB}
    for (bench, run), (id, _, _, ended) in sessions.items():
        rows = db.execute("SELECT seq, ph, mv, celsius, ph_status FROM samples WHERE session = ? ORDER BY seq",
                          (id,)).fetchall()
        if bench in VALUES:
            assert len(run) == 16, run
            assert [r[0] for r in rows] == list(range(1, COUNT + 1)), bench
            assert {r[1:] for r in rows} == {(*VALUES[bench], "ok")}, bench
            assert ended, f"{bench} said it finished"
        else:
            assert [r[0] for r in rows] == {"run-a": [1, 2, 5, 6], "run-b": [1]}[run]
    # Only bench04's first run lacks samples, 3 and 4; its latest run ended.
    assert db.execute("SELECT session, first_missing, last_missing FROM gaps").fetchall() == [
        (sessions[("bench04", "run-a")][0], 3, 4)]
    assert (sessions[("bench04", "run-a")][3], sessions[("bench04", "run-b")][3]) == (0, 1)
    # A sample's seconds count from its run's first sample, by the bench's clock.
    assert db.execute("SELECT ph_seconds FROM samples WHERE session = ? AND seq = 5",
                      (sessions[("bench04", "run-a")][0],)).fetchone() == (4.0,)
