"""vantrel publish against the suite's broker (conftest.py): each bench
behind a simulated meter of its own (vantrel simulate), a subscriber of the
class user receiving what they publish."""
import json
import os
import re
import signal
import sqlite3
import subprocess
import tempfile
import time

import pytest

from broker import BENCHES, Killable, free_port

ISO_8601 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
FIELDS = {"time", "run", "seq", "ph", "mv", "celsius", "status", "bench"}
RUN_ID = re.compile(r"^[0-9a-f]{16}$")


def publish(vantrel, broker, bench, lab, *extra, meter=("--delay-ms", "0"), credentials=None, url=None,
            bench_option=None):
    command = [vantrel, "simulate", *meter, "--", vantrel, "publish", "--broker", url or broker.url,
               "--bench", bench_option or bench, "--lab", lab]
    if credentials is not False:
        command += ["--credentials", credentials or broker.credentials_file(bench)]
    return command + list(extra)


def start(command):
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def readings(subscriber, lab, bench):
    return [json.loads(p) for p in subscriber.on(f"vantrel/{lab}/{bench}/reading")]


def new_seqs(messages):
    """The seqs in arrival order with the duplicates QoS 1 allows (a seq
    seen before) left out; fails on a seq that skips ahead."""
    seen = 0
    for m in messages:
        if m["seq"] > seen + 1:
            pytest.fail(f"seq {m['seq']} after {seen}: a gap")
        seen = max(seen, m["seq"])
    return seen


def said_counts(stderr):
    """(samples taken, published) as publish says them at the end."""
    found = re.search(r"vantrel: (\d+) samples taken, (\d+) published", stderr)
    assert found, stderr
    return int(found.group(1)), int(found.group(2))


def test_fifteen_benches_at_once_every_sample_in_order(broker, vantrel):
    lab = "room15"
    view = broker.subscriber([f"vantrel/{lab}/+/reading", f"vantrel/{lab}/+/state"])
    values = {b: (round(7 + n / 100, 3), -100 - n, 20 + n % 5) for n, b in enumerate(BENCHES, 1)}
    runs = {b: start(publish(vantrel, broker, b, lab, "-n", "3", "-i", "0", "--quiet",
                             meter=("--delay-ms", "0", "--mode", "fixed",
                                    "--fixed", ",".join(str(v) for v in values[b]))))
            for b in BENCHES}
    for bench, run in runs.items():
        out, err = run.communicate(timeout=60)
        assert run.returncode == 0, f"{bench}: {err}"
    assert len({readings(view, lab, b)[0]["run"] for b in BENCHES}) == len(BENCHES), "a run id twice"
    for bench in BENCHES:
        got = readings(view, lab, bench)
        assert [m["seq"] for m in got] == [1, 2, 3], bench
        assert RUN_ID.match(got[0]["run"]) and {m["run"] for m in got} == {got[0]["run"]}, got
        for m in got:
            assert set(m) == FIELDS
            assert ISO_8601.match(m["time"]), m
            assert (m["ph"], m["mv"], m["celsius"]) == values[bench]
            assert (m["bench"], m["status"]) == (bench, "ok")
        states = [s.decode() for s in view.on(f"vantrel/{lab}/{bench}/state")]
        assert states[0] == "online" and states[-1] == "finished", states
    view.close()


def test_broker_away_for_ten_seconds_loses_nothing(broker, vantrel, tmp_path):
    lab = "restart"
    # A persistent session: what the benches send while it reconnects waits
    # for it at the broker.
    view = broker.subscriber([f"vantrel/{lab}/+/reading"], client_id="vantrel-test-restart")
    steady = start(publish(vantrel, broker, "bench01", lab, "-i", "0"))
    bounded = start(publish(vantrel, broker, "bench02", lab, "-i", "0", "--queue-limit", "3"))
    store = str(tmp_path / "bench03.db")
    # The store's outbox keeps what a queue in memory of that limit would not.
    stored = start(publish(vantrel, broker, "bench03", lab, "-i", "0", "--db", store, "--queue-limit", "3"))
    benches = ("bench01", "bench02", "bench03")
    assert view.wait_for(lambda _: all(len(readings(view, lab, b)) >= 2 for b in benches), 30)
    broker.stop()
    # A run that ends while the broker is away leaves its samples in the
    # store's outbox, more of them than the limit of a queue in memory.
    time.sleep(10)
    stored.send_signal(signal.SIGTERM)
    stored_err = stored.communicate(timeout=30)[1]
    assert stored.returncode == 0, stored_err
    stored_end = re.search(r"(\d+) samples taken; (\d+) messages wait in the outbox", stored_err)
    stored_taken = int(stored_end.group(1))
    assert int(stored_end.group(2)) > 3, stored_err
    broker.start()
    before = len(readings(view, lab, "bench01"))
    assert view.wait_for(lambda _: len(readings(view, lab, "bench01")) >= before + 5, 60)
    # As Ctrl-C would (simulate passes SIGTERM on to its command).
    for run in (steady, bounded):
        run.send_signal(signal.SIGTERM)
    results = [run.communicate(timeout=30) for run in (steady, bounded)]
    assert [steady.returncode, bounded.returncode] == [0, 55], results
    # The next run sends what the last one left first, then its own.
    again = subprocess.run(publish(vantrel, broker, "bench03", lab, "-n", "1", "--db", store),
                           capture_output=True, text=True, timeout=60)
    assert again.returncode == 0 and "a previous run left in the outbox" in again.stderr, again.stderr
    time.sleep(0.5)

    steady_err, bounded_err = results[0][1], results[1][1]
    taken, published = said_counts(steady_err)
    assert taken == published and new_seqs(readings(view, lab, "bench01")) == taken
    assert "is gone" in steady_err and "is back" in steady_err

    # Past its limit a queue keeps no more, says so once, and counts them.
    assert bounded_err.count("queue of unsent samples is full") == 1, bounded_err
    dropped = int(re.search(r"(\d+) not kept, the queue being full", bounded_err).group(1))
    taken, published = said_counts(bounded_err)
    seqs = sorted({m["seq"] for m in readings(view, lab, "bench02")})
    assert dropped > 0 and published + dropped == taken
    assert bounded_err.endswith(f"vantrel: {dropped} of {taken} samples were not kept, the queue of unsent "
                                "samples being full (--queue-limit 3)\n"), bounded_err
    assert len(seqs) == published and seqs[0] == 1

    first_run, second_run = readings(view, lab, "bench03")[:-1], readings(view, lab, "bench03")[-1:]
    assert new_seqs(first_run) == stored_taken
    # The second run counts from 1 again, under a run id of its own: (run,
    # seq) tells its samples from the first run's.
    assert [m["seq"] for m in second_run] == [1]
    assert len({m["run"] for m in first_run}) == 1 and second_run[0]["run"] != first_run[0]["run"]
    view.close()


def test_second_publisher_of_a_live_bench_refused_first_unharmed(broker, vantrel):
    lab = "twice"
    view = broker.subscriber([f"vantrel/{lab}/bench05/reading", f"vantrel/{lab}/bench05/state"])
    first = start(publish(vantrel, broker, "bench05", lab, "-n", "12", "-i", "0.25"))
    assert view.wait_for(lambda _: readings(view, lab, "bench05"), 30)
    second = subprocess.run(publish(vantrel, broker, "bench05", lab, "-n", "2", "-i", "0"),
                            capture_output=True, text=True, timeout=60)
    assert second.returncode == 56, second.stderr
    assert second.stderr.count("\n") == 1 and "bench bench05 of lab twice is live already" in second.stderr
    out, err = first.communicate(timeout=60)
    assert first.returncode == 0, err
    assert "is gone" not in err and said_counts(err) == (12, 12)
    got = readings(view, lab, "bench05")
    assert len({m["run"] for m in got}) == 1 and new_seqs(got) == 12
    state = f"vantrel/{lab}/bench05/state"
    assert view.wait_for(lambda _: len(view.on(state)) >= 2, 10)
    assert [s.decode() for s in view.on(state)] == ["online", "finished"]
    # Finished: the name is free again.
    again = subprocess.run(publish(vantrel, broker, "bench05", lab, "-n", "1", "-i", "0", "--quiet"),
                           capture_output=True, text=True, timeout=60)
    assert again.returncode == 0, again.stderr
    view.close()


def test_bench_killed_shows_offline_through_its_will(broker, vantrel):
    lab = "kill"
    state = f"vantrel/{lab}/bench04/state"
    view = broker.subscriber([state, f"vantrel/{lab}/bench04/reading"])
    command = publish(vantrel, broker, "bench04", lab, "-i", "0", "--keepalive", "5")
    run = Killable(command, command.index("--") + 1)
    assert view.wait_for(lambda _: readings(view, lab, "bench04"), 30)
    assert view.on(state) == [b"online"]
    run.kill()
    assert view.wait_for(lambda _: view.on(state)[-1:] == [b"offline"], 20)
    view.close()
    # Retained: whoever looks later sees it too.
    later = broker.subscriber([state])
    assert later.wait_for(lambda m: m, 10) and later.on(state) == [b"offline"]
    later.close()


REFUSALS = [
    # name, what differs in the command, credentials (None: its own), code, sentence
    ("wrong password", {}, ("bench05", "not-it"), 51, "refused the user name or password"),
    ("no credentials", {}, False, 51, "wants a user name and password"),
    ("another bench's topics", {}, ("bench06", None), 52, "does not let user bench06 publish as bench bench05"),
    ("class view writing", {}, ("class", None), 52, "does not let user class publish"),
    ("no broker there", {"url": "mqtt://127.0.0.1:PORT"}, None, 50, "no broker answers at 127.0.0.1"),
    ("not an MQTT URL", {"url": "http://127.0.0.1:1883"}, None, 53, "does not begin with mqtt://"),
    ("bench name with a slash", {"bench_option": "bench05/x"}, None, 53, "may hold only letters, digits"),
    ("credentials others can read", {}, ("bench05", None, 0o644), 54, "chmod 600"),
]


@pytest.mark.parametrize("option, kind", [("--credentials", "credentials"), ("--cafile", "CA")])
def test_a_fifo_for_a_file_is_refused_without_waiting(broker, vantrel, tmp_path, option, kind):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    tls = option == "--cafile"
    run = subprocess.run(publish(vantrel, broker, "bench05", "refusals", "-n", "1",
                                 *(["--cafile", str(fifo)] if tls else []),
                                 credentials=None if tls else str(fifo), url=broker.tls_url if tls else None),
                         capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stderr) == (54, f"vantrel: the {kind} file {fifo} is not a plain file\n")


@pytest.mark.parametrize("name, options, login, code, sentence", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_with_a_sentence_and_its_code(broker, vantrel, tmp_path, name, options, login, code, sentence):
    credentials = login
    if isinstance(login, tuple):
        credentials = broker.credentials_file(login[0], login[1], *login[2:])
    options = {k: v.replace("PORT", str(free_port())) for k, v in options.items()}
    store = tmp_path / "bench05.db"
    run = subprocess.run(publish(vantrel, broker, "bench05", "refusals", "-n", "1", "--db", str(store),
                                 credentials=credentials, **options),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == code, run.stderr
    lines = run.stderr.strip().splitlines()
    assert lines[-1].startswith("vantrel: ") and sentence in lines[-1], run.stderr
    assert "pw-" not in run.stdout + run.stderr
    # A refusal by the broker comes after the session is begun: it is taken
    # back. (A refusal of the options comes before the store is opened.)
    if store.exists():
        with sqlite3.connect(store) as records:
            assert records.execute("SELECT count(*) FROM sessions").fetchone() == (0,)


def test_home_assistant_discovery(broker, vantrel):
    lab = "ha"
    view = broker.subscriber(["homeassistant/sensor/bench07/#", f"vantrel/{lab}/bench07/reading"])
    run = subprocess.run(publish(vantrel, broker, "bench07", lab, "-n", "1", "--ha-discovery"),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    configs = {t: json.loads(p) for t, p, _ in view.messages if t.startswith("homeassistant/")}
    reading = readings(view, lab, "bench07")[0]
    by_field = {}
    for topic, config in configs.items():
        assert re.fullmatch(r"homeassistant/sensor/bench07/ha_\w+/config", topic), topic
        field = re.fullmatch(r"\{\{ value_json\.(\w+) \}\}", config["value_template"]).group(1)
        assert field in reading
        assert config["state_topic"] == f"vantrel/{lab}/bench07/reading"
        assert config["availability_topic"] == f"vantrel/{lab}/bench07/state"
        by_field[field] = config
    assert sorted(by_field) == ["celsius", "mv", "ph"]
    assert "unit_of_measurement" not in by_field["ph"]
    assert by_field["mv"]["unit_of_measurement"] == "mV"
    assert by_field["celsius"]["unit_of_measurement"] == "\u00b0C"
    assert len({c["unique_id"] for c in by_field.values()}) == 3
    view.close()


TLS_CASES = [
    # name, the CA file (an attribute of the broker), exit code, what stderr says
    ("its own authority", "ca_file", 0, "1 samples taken, 1 published"),
    ("another authority", "other_ca_file", 50, "TLS with the broker at localhost"),
]


@pytest.mark.parametrize("name, ca, code, said", TLS_CASES, ids=[c[0] for c in TLS_CASES])
def test_tls_checks_the_broker_against_the_ca_file(broker, vantrel, name, ca, code, said):
    run = subprocess.run(publish(vantrel, broker, "bench08", "tls", "-n", "1", "-i", "0", "--cafile",
                                 getattr(broker, ca), url=broker.tls_url),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == code, run.stderr
    assert said in run.stderr, run.stderr


def test_class_view_says_a_refused_tls_as_publish_does(broker, vantrel):
    """A broker whose certificate the CA file did not sign: the one sentence
    of both commands, whether the refusal meets the connect itself or its
    first rounds."""
    said = (f"vantrel: TLS with the broker at localhost:{broker.tls_port} failed: is --cafile the authority "
            "that signed its certificate, and is HOST the name in it?")
    bench = subprocess.run(publish(vantrel, broker, "bench08", "tls", "-n", "1", "-i", "0", "--cafile",
                                   broker.other_ca_file, url=broker.tls_url),
                           capture_output=True, text=True, timeout=60)
    class_view = subprocess.run([vantrel, "serve", "--class", "--broker", broker.tls_url, "--lab", "tls",
                                 "--cafile", broker.other_ca_file, "--credentials", broker.credentials_file("class"),
                                 "--listen", "127.0.0.1:0"],
                                capture_output=True, text=True, timeout=30)
    assert (bench.returncode, class_view.returncode) == (50, 50), bench.stderr + class_view.stderr
    assert bench.stderr.strip().splitlines()[-1] == said, bench.stderr
    assert class_view.stderr.strip().splitlines() == [said], class_view.stderr


CLASS_REFUSALS = [
    # name, options after serve --class, code, sentence
    ("wrong password", ["--credentials", ("class", "not-it")], 51, "refused the user name or password"),
    ("no broker named", [], 5, "serve --class needs --broker"),
    ("a sample's name", ["--sample", "tap water"], 5, "records only what the benches send, so it takes no --sample"),
    ("a store it cannot write", ["--db", "/proc/class.db"], 32, "cannot write /proc/class.db"),
    ("a meter's device", ["--port", "/dev/ttyUSB0"], 5, "reads no meter, so it takes neither --port"),
]


@pytest.mark.parametrize("name, options, code, sentence", CLASS_REFUSALS, ids=[r[0] for r in CLASS_REFUSALS])
def test_class_view_refused_with_a_sentence_and_its_code(broker, vantrel, name, options, code, sentence):
    options = [broker.credentials_file(*o) if isinstance(o, tuple) else o for o in options]
    if name != "no broker named":
        options += ["--broker", broker.url]
    # No door: the class view reads no meter.
    run = subprocess.run([vantrel, "serve", "--class", "--listen", "127.0.0.1:0", *options],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == code, run.stderr
    assert run.stderr.startswith("vantrel: ") and sentence in run.stderr, run.stderr


def test_a_bench_named_by_a_link_publishes_on_as_its_adapter_comes_back(broker, vantrel, tmp_path):
    """publish --port LINK, a by-id-style link to a simulated meter's
    pseudo-terminal: unplugged (the pseudo-terminal closed, the link gone),
    then plugged in again (another meter under the same name). The run
    goes on without a restart: the first meter's samples, samples without
    a value (as the store keeps them too), then the second meter's; Ctrl-C
    ends it with 26, since readings are missing."""
    lab, bench = "unplugged", BENCHES[0]
    simulator = os.path.join(os.path.dirname(vantrel), "vantrel-meter-sim")
    view = broker.subscriber([f"vantrel/{lab}/{bench}/reading"])
    link, db = tmp_path / "usb-QDX_Meter_0001-if00-port0", tmp_path / "records.db"

    def meter(folder, values):
        published = tmp_path / folder
        process = subprocess.Popen([simulator, "--mode", "fixed", "--fixed", values, "--delay-ms", "0",
                                    "--pty-path", str(published)])
        deadline = time.monotonic() + 20
        while not (published.exists() and published.read_text().endswith("\n")):
            assert process.poll() is None and time.monotonic() < deadline, "the simulated meter did not start"
            time.sleep(0.02)
        fresh = tmp_path / (folder + ".link")
        fresh.symlink_to(published.read_text().strip())
        fresh.rename(link)
        return process

    def last_status(wanted):
        return lambda _: (got := readings(view, lab, bench)) and got[-1]["status"] == wanted

    first = meter("first", "7.012,-123,25")
    second = None
    environment = dict(os.environ, LD_PRELOAD="", VANTREL_PTY="")
    run = subprocess.Popen([vantrel, "--port", str(link), "publish", "--broker", broker.url, "--bench", bench,
                            "--lab", lab, "--credentials", broker.credentials_file(bench), "-i", "0.3",
                            "--db", str(db)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
    try:
        assert view.wait_for(last_status("ok"), 30), "no sample of the first meter"
        first.terminate()
        first.wait()
        link.unlink()
        assert view.wait_for(last_status("no value"), 30), "no sample without a value"
        second = meter("second", "4.5,150,21")
        assert view.wait_for(lambda _: readings(view, lab, bench)[-1]["ph"] == 4.5, 30), "no sample of the second"
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=60)
    finally:
        for process in (run, first, second):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
    assert run.returncode == 26, err
    assert err.count(" is gone: readings have no value until it is back") == 1, err
    assert err.count(" is back: readings resume") == 1, err
    got = readings(view, lab, bench)
    kinds = [m["ph"] for m in got if m["status"] != "incomplete"]
    runs = [k for i, k in enumerate(kinds) if i == 0 or k != kinds[i - 1]]
    assert runs == [7.012, None, 4.5], runs
    with sqlite3.connect(db) as store:
        stored = [ph for (ph,) in store.execute("SELECT ph FROM samples ORDER BY seq")]
    taken, _ = said_counts(err)
    assert len(stored) == taken and stored.count(None) > 0 and stored[-1] == 4.5, stored
    view.close()
