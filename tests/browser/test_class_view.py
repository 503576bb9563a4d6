"""serve --class in the real browser: fifteen benches publishing to the
suite's broker (tests/mqtt/broker.py, each bench as its own user, as
publish logs in), the page showing a tile a bench with its live pH, an
offline bench marked, the broker's absence marked while it lasts, and a
click opening that bench's chart. serve reads
no meter here: no door is given."""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading

import paho.mqtt.client as mqtt
import pytest
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "mqtt"))
from broker import BENCHES, broker, password_of  # noqa: E402,F401  the suite's one broker fixture
from conftest import page_errors  # noqa: E402
from served import wait_for  # noqa: E402

LAB = "classroom"
OFFLINE = "bench15"


@pytest.fixture(scope="module")
def class_page(vantrel, broker):
    """serve --class on a free port, logged in as the class view; its address."""
    process = subprocess.Popen([vantrel, "serve", "--class", "--broker", broker.url, "--lab", LAB,
                                "--credentials", broker.credentials_file("class"), "--listen", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in process.stdout], daemon=True).start()
    printed = ""
    while "Ctrl-C" not in printed:
        try:
            printed += lines.get(timeout=20)
        except queue.Empty:
            process.kill()
            raise AssertionError("serve --class did not start: " + printed + process.stderr.read())
    url = re.search(r"read-only: (http://127\.0\.0\.1:\d+/)\n", printed).group(1)
    yield url
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=20) == 0, process.stderr.read()


@pytest.fixture(scope="module")
def benches(broker):
    clients = {}
    for bench in BENCHES:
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


def test_fifteen_tiles_with_live_values(browser, broker, class_page, benches, artifacts):
    for bench, client in benches.items():
        send(client, f"vantrel/{LAB}/{bench}/state", "online", retain=True)
        publish_reading(client, bench, 1, ph_of(bench, 1))
    # Not a sample: dropped, and nothing of it reaches the page.
    send(benches["bench01"], f"vantrel/{LAB}/bench01/reading", '{"time":"<b>x</b>","seq":2,"ph":"7<script>"}')
    send(benches[OFFLINE], f"vantrel/{LAB}/{OFFLINE}/state", "offline", retain=True)

    browser.get(class_page)
    first = {b: f"{ph_of(b, 1):.2f}" for b in BENCHES}
    wait_for(lambda: shown_ph(browser) == first, "fifteen tiles with the first pH of each bench")
    states = {b: t.find_element(By.CLASS_NAME, "tile-state").text for b, t in tiles(browser).items()}
    assert states == {b: ("offline" if b == OFFLINE else "") for b in BENCHES}
    assert "offline" in tiles(browser)[OFFLINE].get_attribute("class")

    # Live: the next samples come without a reload.
    for bench, client in benches.items():
        if bench != OFFLINE:
            publish_reading(client, bench, 2, ph_of(bench, 2))
    second = {b: f"{ph_of(b, 2 if b != OFFLINE else 1):.2f}" for b in BENCHES}
    wait_for(lambda: shown_ph(browser) == second, "each tile's pH following its bench")
    assert "offline" not in tiles(browser)["bench03"].get_attribute("class")
    browser.save_screenshot(os.path.join(artifacts, "class-view.png"))

    # The broker away: said on the page, and gone again once it is back.
    mark = browser.find_element(By.ID, "broker")
    assert not mark.is_displayed()
    broker.stop()
    wait_for(lambda: mark.is_displayed() and "no connection to the broker" in mark.text, "the broker marked gone")
    broker.start()
    wait_for(lambda: not mark.is_displayed(), "the mark gone once the broker is back")

    tiles(browser)["bench03"].click()
    wait_for(lambda: "/bench?bench=bench03" in browser.current_url, "bench03's chart opened")
    wait_for(lambda: browser.find_element(By.ID, "ph").text == f"{ph_of('bench03', 2):.2f}", "bench03's pH")
    points = browser.execute_script("return window.vantrelBench.curve.chart.data.datasets[0].data.length")
    assert points == 2
    assert page_errors(browser) == []
