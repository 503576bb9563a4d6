"""serve --class in the real browser: fifteen benches publishing to the
suite's broker (tests/mqtt/broker.py, each bench as its own user, as
publish logs in), most of them test clients, two of them vantrel publish
behind a simulated meter (one that finishes, one killed with SIGKILL);
the page showing a tile a bench with its live pH and what became of it
(live, finished, lost, meter not answering), the broker's absence marked while it lasts with
the tiles greyed in their last state, a curve against minutes, and a
click opening that bench's chart. serve reads no meter here: no door is
given."""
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
from served import wait_for  # noqa: E402

LAB = "classroom"
OFFLINE = "bench15"   # its will said so
FINISHED = "bench13"  # vantrel publish -n 4, ended
KILLED = "bench14"    # vantrel publish, SIGKILL
TEST_CLIENTS = [b for b in BENCHES if b not in (FINISHED, KILLED)]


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


def state_words(browser):
    return {b: t.find_element(By.CLASS_NAME, "tile-state").text for b, t in tiles(browser).items()}


def test_fifteen_tiles_with_live_values(browser, broker, class_page, benches, vantrel, artifacts):
    command = publisher(vantrel, broker, KILLED, "-i", "0.5", "--keepalive", "5")
    killed = Killable(command, command.index("--") + 1)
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
    wait_for(lambda: len(tiles(browser)) == 15 and state_words(browser)[KILLED] == "live", "the killed bench live")
    expected = {b: "live" for b in BENCHES}
    expected.update({OFFLINE: "lost: gone without a word", FINISHED: "finished"})
    assert state_words(browser) == expected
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

    tiles(browser)["bench03"].click()
    wait_for(lambda: "/bench?bench=bench03" in browser.current_url, "bench03's chart opened")
    wait_for(lambda: browser.find_element(By.ID, "ph").text == f"{ph_of('bench03', 2):.2f}", "bench03's pH")
    points = browser.execute_script("return window.vantrelBench.curve.chart.data.datasets[0].data.length")
    assert points == 2
    assert page_errors(browser) == []
