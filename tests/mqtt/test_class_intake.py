"""What serve --class takes from an open broker, where anyone may publish
under any bench's name: 50,000 bench names in one flood, hostile values on
a bench it keeps, and a viewer back after the changes it missed are gone.
One scenario, checked many ways; the broker is a mosquitto of its own here,
open to anonymous clients, as the suite's broker with its ACL is not."""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import paho.mqtt.client as mqtt
import pytest

from broker import MOSQUITTO, free_port, start_class_view

LAB = "flood"
FLOOD = 50_000
MAX_BENCHES = 100          # class_view::MAX_BENCHES, as the page is told it
TIME = "2027-01-04T10:00:00.000+01:00"
# The resident size serve --class may grow by while it takes the flood. What
# it keeps is bounded: 100 benches with a sample or two each, the last 2,000
# changes (about 0.3 MB), 8 bytes a bench left out (about 2 MB in a hash set
# of 50,000 with its nodes and buckets), and the broker client's buffers: it
# grew by about 3 MB on both processors. 16 MB leaves room for the
# allocator's arenas of the client's and the server's threads, and is far
# below the 144 MB the flood added when every name was kept.
GROWTH_BOUND_KB = 16 * 1024


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB$", f.read(), re.M).group(1))


@pytest.fixture(scope="module")
def open_broker():
    folder = tempfile.mkdtemp(prefix="vantrel-open-broker-")
    port = free_port()
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
                "log_dest stderr\nlog_type error\n")
    process = subprocess.Popen([MOSQUITTO, "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        try:
            mqtt.Client().connect("127.0.0.1", port)
            break
        except OSError:
            if time.monotonic() > deadline:
                process.kill()
                pytest.fail("the open broker does not listen")
            time.sleep(0.05)
    yield port
    process.terminate()
    process.wait(timeout=10)
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def class_view(vantrel, open_broker):
    """serve --class on the open broker, without a login: (process, port)."""
    process, url = start_class_view(vantrel, f"mqtt://127.0.0.1:{open_broker}", LAB)
    port = int(url.rsplit(":", 1)[1].rstrip("/"))
    yield process, port
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=20) == 0, process.stderr.read()


def get(port, path, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", path, headers=headers or {})
    response = connection.getresponse()
    return response.status, response.read()


def sample(seq, **values):
    return json.dumps({"time": TIME, "seq": seq, "ph": 7.0, "mv": 0, "celsius": 20, "status": "ok", **values})


def publisher(port):
    client = mqtt.Client()
    client.max_inflight_messages_set(2000)
    client.max_queued_messages_set(0)
    client.connect("127.0.0.1", port)
    client.loop_start()
    return client


def class_now(port):
    status, body = get(port, "/api/class")
    assert status == 200
    return json.loads(body), len(body)


def wait_until(port, done, seconds):
    deadline = time.monotonic() + seconds
    while True:
        now, size = class_now(port)
        if done(now) or time.monotonic() > deadline:
            return now, size
        time.sleep(0.2)


# Sent on bench b00000, which the class view keeps, after its first sample:
# none of these may reach the page. The last sample (seq 99) marks the end.
HOSTILE = [
    '{"time":"%s","seq":2,"ph":1e300}' % TIME,
    '{"time":"%s","seq":3,"ph":0x10}' % TIME,
    '{"time":"%s","seq":4,"ph":7,"ph":16}' % TIME,
    '{"time":"%s","seq":5,"seq":6}' % TIME,
    '{"time":"yesterday","seq":7,"ph":7}',
    '{"time":"2027-02-30T10:00:00Z","seq":8,"ph":7}',
    '{"time":"%s","seq":9,"ph":17}' % TIME,
    '{"time":"%s","seq":10,"celsius":-273}' % TIME,
    '{"time":"%s","seq":11,"status":"<img src=x onerror=alert(1)>"}' % TIME,
]


def test_a_flood_of_bench_names_and_hostile_values(class_view, open_broker):
    process, port = class_view
    before_kb = resident_kb(process.pid)
    client = publisher(open_broker)
    try:
        client.publish(f"vantrel/{LAB}/b00000/reading", sample(1), qos=1).wait_for_publish(10)
        for text in HOSTILE:
            client.publish(f"vantrel/{LAB}/b00000/reading", text, qos=1)
        client.publish(f"vantrel/{LAB}/b00000/reading", sample(99, ph=4.01), qos=1).wait_for_publish(10)
        last = None
        for n in range(1, FLOOD):
            last = client.publish(f"vantrel/{LAB}/b{n:05d}/reading", sample(1), qos=1)
        last.wait_for_publish(60)
    finally:
        client.disconnect()
        client.loop_stop()
    left_out = FLOOD - MAX_BENCHES
    now, size = wait_until(port, lambda c: c["left_out"] >= left_out, 60)
    assert (now["max_benches"], now["left_out"]) == (MAX_BENCHES, left_out)

    # The first 100 names are kept, and only they.
    names = [b["bench"] for b in now["benches"]]
    assert names == [f"b{n:05d}" for n in range(MAX_BENCHES)]
    # AddressSanitizer keeps what is freed in quarantine, and the program's
    # resident size is not its own there: the bound is for the builds that
    # are shipped.
    grown_kb = resident_kb(process.pid) - before_kb
    if os.environ.get("VANTREL_SANITIZED") != "1":
        assert grown_kb < GROWTH_BOUND_KB, f"serve --class grew by {grown_kb} kB"
    assert size < 100_000, f"/api/class is {size} bytes"

    # Of b00000 only the two true samples.
    first = now["benches"][0]
    assert [(s["seq"], s["ph"], s["status"]) for s in first["samples"]] == [(1, 7.0, "ok"), (99, 4.01, "ok")]

    # More changes than the class view keeps (2,000), on a bench it keeps.
    client = publisher(open_broker)
    try:
        for seq in range(2, 2200):
            last = client.publish(f"vantrel/{LAB}/b00001/reading", sample(seq), qos=1)
        last.wait_for_publish(30)
    finally:
        client.disconnect()
        client.loop_stop()
    now, _ = wait_until(port, lambda c: c["benches"][1]["samples"][-1]["seq"] == 2199, 30)
    assert len(now["benches"][1]["samples"]) == 600  # class_view::KEPT_SAMPLES, the most recent

    # A viewer back from before the changes kept: asked to reload, once.
    status, stream = get_event(port, {"Last-Event-ID": "1"})
    assert status == 200
    assert stream["data"] == {"reload": True} and stream["id"] == str(now["last"]), stream
    # One whose place is kept gets the change after it (the snapshot's last
    # change is a bench left out or a sample of a bench kept).
    status, stream = get_event(port, {"Last-Event-ID": str(now["last"] - 1)})
    assert status == 200 and "reload" not in stream["data"], stream


def get_event(port, headers):
    """The first event of /api/class/events: (status, {"id", "data"})."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/api/class/events", headers=headers)
    response = connection.getresponse()
    event = {}
    while "data" not in event:
        line = response.fp.readline().decode()
        if not line:
            break
        if line.startswith("id: "):
            event["id"] = line[4:].strip()
        elif line.startswith("data: "):
            event["data"] = json.loads(line[6:])
    connection.close()
    return response.status, event
