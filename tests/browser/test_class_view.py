"""serve --class in the real browser: fifteen benches publishing to the
suite's broker (tests/mqtt/broker.py, each bench as its own user, as
publish logs in), most of them test clients, four of them vantrel behind a
simulated meter: publish that finishes, publish killed with SIGKILL,
titrate --broker at a rate, and serve --broker with a titration by hand
from its page. The class page shows a tile a bench with its live pH and
what became of it (live, titrating with its volume, finished, lost, meter
not answering), the broker's absence marked while it lasts with the tiles
greyed in their last state, a curve against minutes or, for a titration, against the
volume with the point found, and a click opening that bench's chart and
summary. serve --class reads no meter: no door is given."""
import json
import os
import re
import signal
import subprocess
import sys

import paho.mqtt.client as mqtt
import pytest
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "mqtt"))
from broker import BENCHES, Killable, broker, password_of, start_class_view  # noqa: E402,F401  the suite's one broker fixture
from conftest import page_errors  # noqa: E402
from served import Served, wait_for  # noqa: E402

LAB = "classroom"
OFFLINE = "bench15"   # its will said so
FINISHED = "bench13"  # vantrel publish -n 4, ended
KILLED = "bench14"    # vantrel publish, SIGKILL
AT_RATE = "bench12"   # vantrel titrate --rate --broker
BY_HAND = "bench11"   # vantrel serve --broker, a titration by hand from its page
TEST_CLIENTS = [b for b in BENCHES if b not in (FINISHED, KILLED, AT_RATE, BY_HAND)]


@pytest.fixture(scope="module")
def class_page(vantrel, broker):
    """serve --class on a free port, logged in as the class view; its address."""
    process, url = start_class_view(vantrel, broker.url, LAB, "--credentials", broker.credentials_file("class"))
    yield url
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=20) == 0, process.stderr.read()


@pytest.fixture(scope="module")
def benches(broker):
    clients = {}
    for bench in TEST_CLIENTS:
        client = mqtt.Client(client_id=f"vantrel-test-{bench}", protocol=mqtt.MQTTv5)
        client.username_pw_set(bench, password_of(bench))
        client.connect("127.0.0.1", broker.port)
        client.loop_start()
        clients[bench] = client
    yield clients
    for client in clients.values():
        client.disconnect()
        client.loop_stop()


def send(client, topic, payload, retain=False):
    info = client.publish(topic, payload, qos=1, retain=retain)
    info.wait_for_publish(10)
    assert info.is_published()


def publish_reading(client, bench, seq, ph):
    send(client, f"vantrel/{LAB}/{bench}/reading",
         json.dumps({"time": f"2026-12-24T10:00:{seq:02d}.000+01:00", "seq": seq, "ph": ph, "mv": -100 - seq,
                     "celsius": 22.5, "status": "ok", "bench": bench}))


def ph_of(bench, seq):
    return round(2 + BENCHES.index(bench) * 0.5 + seq * 0.01, 2)


def tiles(browser):
    return {t.get_attribute("data-bench"): t for t in browser.find_elements(By.CSS_SELECTOR, "#tiles .tile")}


def shown_ph(browser):
    return {bench: tile.find_element(By.CLASS_NAME, "tile-ph").text for bench, tile in tiles(browser).items()}


def publisher(vantrel, broker, bench, *extra):
    return [vantrel, "simulate", "--delay-ms", "0", "--", vantrel, "publish", "--broker", broker.url,
            "--lab", LAB, "--bench", bench, "--credentials", broker.credentials_file(bench), "--quiet", *extra]


def broker_options(broker, bench):
    return ["--broker", broker.url, "--lab", LAB, "--bench", bench, "--credentials", broker.credentials_file(bench)]


def tile_titration(browser, bench):
    """(the curve's mode, its x-axis title, its points, the point's words)."""
    return browser.execute_script(
        "const t = window.vantrelClass.tiles.get(arguments[0]); const c = t.curve.chart;"
        "return [t.curve.mode(), c.options.scales.x.title.text, c.data.datasets[0].data.map((p) => [p.x, p.y]),"
        "        t.element.querySelector('.tile-point').textContent];", bench)


def state_words(browser):
    return {b: t.find_element(By.CLASS_NAME, "tile-state").text for b, t in tiles(browser).items()}


def test_fifteen_tiles_with_live_values(browser, broker, class_page, benches, vantrel, artifacts):
    started = []  # the benches' processes, ended whatever becomes of the test
    try:
        scenario(browser, broker, class_page, benches, vantrel, artifacts, started)
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.communicate(timeout=30)


def scenario(browser, broker, class_page, benches, vantrel, artifacts, started):
    command = publisher(vantrel, broker, KILLED, "-i", "0.5", "--keepalive", "5")
    killed = Killable(command, command.index("--") + 1)
    started.append(killed.process)
    by_hand = Served(vantrel, ["--mode", "fixed", "--fixed", "3.5,150,21"], interval="0.3",
                     serve_options=broker_options(broker, BY_HAND))
    started.append(by_hand.process)
    finished = subprocess.run(publisher(vantrel, broker, FINISHED, "-n", "4", "-i", "0"),
                              capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr
    for bench, client in benches.items():
        send(client, f"vantrel/{LAB}/{bench}/state", "online", retain=True)
        publish_reading(client, bench, 1, ph_of(bench, 1))
    # Not a sample: dropped, and nothing of it reaches the page.
    send(benches["bench01"], f"vantrel/{LAB}/bench01/reading", '{"time":"<b>x</b>","seq":2,"ph":"7<script>"}')
    send(benches[OFFLINE], f"vantrel/{LAB}/{OFFLINE}/state", "offline", retain=True)

    browser.get(class_page)
    first = {b: f"{ph_of(b, 1):.2f}" for b in TEST_CLIENTS}
    wait_for(lambda: {b: p for b, p in shown_ph(browser).items() if b in TEST_CLIENTS} == first,
             "a tile for each test client with its first pH")
    wait_for(lambda: state_words(browser).get(KILLED) == "live", "the killed bench live")
    # 3 mL of 0.1 M acid, pKa 4.76, 0.1 M base at 24 mL/min: the point at
    # 3 mL. Begun once the page is there, to be seen as it goes.
    at_rate = subprocess.Popen(
        [vantrel, "simulate", "--delay-ms", "0", "--pka", "4.76", "--acid-ml", "3", "--rate", "24", "--",
         vantrel, "titrate", "--rate", "24", "--max-ml", "5", "--sample-ml", "3", "--titrant-molar", "0.1",
         "--quiet", "-o", os.path.join(artifacts, "at-rate.csv"), "--force", *broker_options(broker, AT_RATE)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    started.append(at_rate)
    wait_for(lambda: re.fullmatch(r"titrating: 0\.[1-9]\d mL", state_words(browser).get(AT_RATE, "")),
             "the titration at a rate under way, with its volume")
    assert len(tiles(browser)) == 15
    expected = {b: "live" for b in BENCHES}
    expected.update({OFFLINE: "lost: gone without a word", FINISHED: "finished", AT_RATE: "titrating"})
    assert {b: w.split(":")[0] for b, w in state_words(browser).items()} == {b: w.split(":")[0] for b, w in expected.items()}
    assert tiles(browser)[OFFLINE].get_attribute("data-state") == "lost"
    # The simulated meter's pH on the finished bench's tile, its curve
    # against minutes since its first sample.
    assert re.fullmatch(r"\d+\.\d\d", shown_ph(browser)[FINISHED])
    axis = browser.execute_script(
        "const c = window.vantrelClass.tiles.get(arguments[0]).curve.chart;"
        "return [c.options.scales.x.title.text, c.options.scales.x.title.display,"
        "        c.data.datasets[0].data.map((p) => p.x)];", FINISHED)
    assert axis[0] == "time (min)" and axis[1] is True
    assert len(axis[2]) == 4 and axis[2][0] == 0 and 0 < axis[2][-1] < 1, axis

    # By hand from serve's page: each volume on the tile as it is entered,
    # the curve against the volume.
    assert by_hand.control("/api/titration/start", {"mode": "hand"}, by_hand.token)[0] == 200
    wait_for(lambda: state_words(browser)[BY_HAND] == "titrating: 0.00 mL", "the titration by hand begun")
    for count, ml in enumerate(["1.5", "2.5"], start=2):
        assert by_hand.control("/api/titration/volume", {"ml": ml}, by_hand.token)[0] == 200
        shown = ml + "0"
        wait_for(lambda: state_words(browser)[BY_HAND] == f"titrating: {shown} mL", f"{shown} mL on the tile")
        wait_for(lambda: len(tile_titration(browser, BY_HAND)[2]) == count, f"reading {count} on the tile")
    mode, axis_title, points, words = tile_titration(browser, BY_HAND)
    assert (mode, axis_title) == ("volume", "titrant added (mL)")
    assert points == [[0, 3.5], [1.5, 3.5], [2.5, 3.5]] and words == "no equivalence point yet"
    assert tiles(browser)[BY_HAND].get_attribute("data-state") == "titrating"
    browser.save_screenshot(os.path.join(artifacts, "class-view-titrating.png"))
    assert by_hand.control("/api/titration/stop", {}, by_hand.token)[0] == 200
    # Stopped, and the bench's samples going on: live again, against time.
    wait_for(lambda: state_words(browser)[BY_HAND] == "live" and tile_titration(browser, BY_HAND)[0] == "time",
             "the bench live again after its titration")
    assert by_hand.stop() == 0
    wait_for(lambda: state_words(browser)[BY_HAND] == "finished", "serve finished")

    # At a rate by titrate: its volumes and then its point as they came,
    # and once it has finished, the whole curve and the point stay.
    out, err = at_rate.communicate(timeout=120)
    assert at_rate.returncode == 0, err
    wait_for(lambda: state_words(browser)[AT_RATE] == "finished", "the titration at a rate finished")
    mode, axis_title, points, words = tile_titration(browser, AT_RATE)
    assert (mode, axis_title) == ("volume", "titrant added (mL)")
    with open(os.path.join(artifacts, "at-rate.csv")) as f:
        assert len(points) == len(f.readlines()) - 1 > 8
    found = re.fullmatch(r"equivalence point at (\d+\.\d\d) mL \(pH (\d+\.\d\d)\)", words)
    assert found and abs(float(found.group(1)) - 3.0) < 0.4, words

    # Live: the next samples come without a reload.
    for bench, client in benches.items():
        if bench != OFFLINE:
            publish_reading(client, bench, 2, ph_of(bench, 2))
    second = {b: f"{ph_of(b, 2 if b != OFFLINE else 1):.2f}" for b in TEST_CLIENTS}
    wait_for(lambda: {b: p for b, p in shown_ph(browser).items() if b in TEST_CLIENTS} == second,
             "each tile's pH following its bench")

    # A bench whose meter stopped answering publishes samples without a
    # value: its tile says so until a value comes again.
    quiet = "bench05"
    send(benches[quiet], f"vantrel/{LAB}/{quiet}/reading",
         json.dumps({"time": "2026-12-24T10:00:03.000+01:00", "seq": 3, "ph": None, "mv": None, "celsius": None,
                     "status": "no value", "bench": quiet}))
    wait_for(lambda: state_words(browser)[quiet] == "meter not answering", "the silent meter marked on its tile")
    assert shown_ph(browser)[quiet] == "—"
    assert tiles(browser)[quiet].get_attribute("data-state") == "silent"
    browser.save_screenshot(os.path.join(artifacts, "class-view.png"))
    publish_reading(benches[quiet], quiet, 4, ph_of(quiet, 4))
    wait_for(lambda: state_words(browser)[quiet] == "live", "the mark gone once the meter answers")

    # Killed: its last will marks it lost.
    killed.kill()
    wait_for(lambda: state_words(browser)[KILLED] == "lost: gone without a word", "the killed bench lost", 30)

    # The broker away: one banner, every tile greyed in its last state;
    # both gone again once it is back.
    mark = browser.find_element(By.ID, "broker")
    stale = "return document.getElementById('tiles').classList.contains('stale')"
    assert not mark.is_displayed() and not browser.execute_script(stale)
    before = state_words(browser)
    broker.stop()
    wait_for(lambda: mark.is_displayed() and "no connection to the broker" in mark.text, "the broker marked gone")
    assert browser.execute_script(stale) and state_words(browser) == before
    assert len(browser.find_elements(By.CSS_SELECTOR, ".mark:not([hidden])")) == 1
    assert browser.execute_script(
        "return getComputedStyle(document.querySelector('#tiles .tile')).filter") == "grayscale(1)"
    browser.save_screenshot(os.path.join(artifacts, "class-view-broker-gone.png"))
    broker.start()
    wait_for(lambda: not mark.is_displayed() and not browser.execute_script(stale),
             "the mark gone once the broker is back")

    # The titrated bench's own page: its curve against the volume, the
    # volume added, the point and the summary.
    tiles(browser)[AT_RATE].click()
    wait_for(lambda: f"/bench?bench={AT_RATE}" in browser.current_url, "the titrated bench's chart opened")
    wait_for(lambda: browser.find_element(By.ID, "bench-summary").text.startswith("Titration of"), "its summary")
    assert browser.find_element(By.ID, "bench-point").text == words
    assert browser.find_element(By.ID, "bench-ml").text == f"{points[-1][0]:.2f}"
    assert browser.find_element(By.ID, "chart-title").text == "pH against the volume added"
    assert browser.execute_script("return window.vantrelBench.curve.mode()") == "volume"
    assert browser.execute_script("return window.vantrelBench.curve.chart.data.datasets[0].data.length") == len(points)
    browser.back()

    wait_for(lambda: len(tiles(browser)) == 15, "the class page again")
    tiles(browser)["bench03"].click()
    wait_for(lambda: "/bench?bench=bench03" in browser.current_url, "bench03's chart opened")
    wait_for(lambda: browser.find_element(By.ID, "ph").text == f"{ph_of('bench03', 2):.2f}", "bench03's pH")
    points = browser.execute_script("return window.vantrelBench.curve.chart.data.datasets[0].data.length")
    assert points == 2
    assert page_errors(browser) == []
