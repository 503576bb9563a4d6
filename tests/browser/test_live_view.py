"""The live view in the real browser, through the simulated meter: the
projector digits, the growing curve, a titration run from the page by the
teacher (the token) to its equivalence point, a viewer without the token
who sees the same and is refused control, typed text shown as text, and
the downloads. Screenshots stay in the artifacts folder.

The simulated meter titrates 3 mL of 0.1 M strong acid with 0.1 M base at
12 mL/min over and over (equivalence 15 s after each fresh sample); the
page's titration at the same rate sees one of those jumps."""
import json
import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import page_errors
from served import Served, wait_for

CHART = "return Chart.getChart(document.getElementById('curve'))"


@pytest.fixture(scope="module")
def served(vantrel):
    server = Served(vantrel, ["--acid-ml", "3", "--rate", "12"])
    yield server
    assert server.stop() == 0


@pytest.fixture(scope="module")
def teacher(browser, served):
    """The teacher's tab, opened with the address serve printed."""
    browser.get(served.teacher_url)
    wait_for(lambda: shown_seq(browser), "a sample on the teacher's page")
    page_errors(browser)  # what loading logged is judged at the end
    yield browser.current_window_handle
    # Off the page before its server stops, so that the stream's end is not
    # logged into the next test file's share of the browser.
    browser.get("about:blank")
    page_errors(browser)


def shown_seq(browser):
    found = re.search(r"\(sample (\d+)\)", browser.find_element(By.ID, "reading-time").text)
    return int(found.group(1)) if found else 0


def digits(value, places):
    return "—" if value is None else f"{value:.{places}f}"


def assert_shows_the_session(browser, served):
    """The digits on the page are those of the sample it names."""
    seq = wait_for(lambda: shown_seq(browser), "a sample on the page")
    texts = {name: browser.find_element(By.ID, name).text for name in ("ph", "mv", "celsius")}
    if shown_seq(browser) != seq:  # a sample came in between: read again
        return assert_shows_the_session(browser, served)
    sample = served.get_json("/api/session")["samples"][seq - 1]
    assert sample["seq"] == seq
    assert texts == {"ph": digits(sample["ph"], 2), "mv": digits(sample["mv"], 0),
                     "celsius": digits(sample["celsius"], 1)}
    assert sample["status"] == "ok" and 0 < sample["ph"] < 14


def test_projector_shows_the_meters_values(browser, served, teacher, artifacts):
    assert "token" not in browser.current_url  # out of the address bar, which the class sees
    assert_shows_the_session(browser, served)
    assert browser.find_element(By.ID, "controls").is_displayed()
    assert not browser.find_element(By.ID, "calibrated-ph").is_displayed()  # serve without --calibrated
    browser.save_screenshot(os.path.join(artifacts, "projector.png"))


def test_the_chart_grows(browser, served, teacher):
    count = lambda: browser.execute_script(CHART + ".data.datasets[0].data.length")
    before = count()
    wait_for(lambda: count() >= before + 2, "two more points on the curve")
    assert count() <= served.get_json("/api/latest")["seq"]


def fetch_status(browser, path, token):
    """The status the server answers a control call made by the page's own fetch."""
    return browser.execute_async_script(
        "const [path, token, done] = arguments;"
        "fetch(path, {method: 'POST', headers: token ? {Authorization: 'Bearer ' + token} : {},"
        " body: new URLSearchParams({mode: 'hand'})}).then(r => done(r.status), e => done(String(e)));",
        path, token)


def test_a_viewer_without_the_token_sees_the_same_and_cannot_control(browser, served, teacher):
    browser.switch_to.new_window("tab")
    try:
        browser.get(served.base)
        wait_for(lambda: shown_seq(browser), "a sample on the viewer's page")
        assert_shows_the_session(browser, served)
        assert not browser.find_element(By.ID, "controls").is_displayed()
        # A tab of its own keeps its own session storage: the teacher's token is not in it.
        assert browser.execute_script("return sessionStorage.getItem('vantrel-token')") is None
        for path in ("/api/titration/start", "/api/titration/stop", "/api/label"):
            assert fetch_status(browser, path, "") == 403, path
            assert fetch_status(browser, path, "0" * 32) == 403, path
        refusals = page_errors(browser)  # the browser logs each refusal as an error: these alone
        assert refusals and all("403 (Forbidden)" in message for message in refusals), refusals
        assert served.get_json("/api/state")["titration"] is None
    finally:
        browser.close()
        browser.switch_to.window(teacher)


def test_text_typed_on_the_page_is_shown_as_text(browser, served, teacher):
    hostile = "<img src=x onerror=\"window.pwned=1\"> 'pH' & \"acid\""
    browser.find_element(By.ID, "session-name").send_keys(hostile)
    browser.find_element(By.ID, "session-note").send_keys("<b>bench 3</b>", Keys.ENTER)
    name = browser.find_element(By.ID, "label-name")
    wait_for(lambda: name.text == hostile, "the name shown on the page")
    assert name.find_elements(By.XPATH, "./*") == []
    assert browser.find_element(By.ID, "label-note").text == "<b>bench 3</b>"
    assert browser.execute_script("return window.pwned") is None
    assert served.get_json("/api/state")["name"] == hostile


def test_by_hand_the_burette_box_takes_what_the_prompt_takes(browser, served, teacher):
    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=hand]").click()
    browser.find_element(By.ID, "start").click()
    points = lambda: (served.get_json("/api/state")["titration"] or {}).get("points", [])
    wait_for(lambda: len(points()) == 1, "the reading before any titrant")
    burette = browser.find_element(By.ID, "burette")
    refusal = browser.find_element(By.ID, "burette-refusal")
    wait_for(burette.is_displayed, "the burette's field")
    burette.send_keys("4", Keys.ENTER)
    wait_for(lambda: len(points()) == 2, "the reading at 4 mL")
    # The prompt's rule: a decimal comma is a decimal point, and no volume
    # below the last; its sentence beside the box, nothing recorded.
    burette.clear()
    burette.send_keys("3,5", Keys.ENTER)
    wait_for(lambda: refusal.text, "the refusal beside the box")
    assert refusal.text == "3.50 mL is less than the 4.00 mL added so far: the volume added in all, please"
    burette.clear()
    burette.send_keys("4,25", Keys.ENTER)
    wait_for(lambda: len(points()) == 3, "the reading at 4.25 mL")
    assert refusal.text == ""
    browser.find_element(By.ID, "stop").click()
    wait_for(lambda: not served.get_json("/api/state")["titration"]["running"], "the titration stopped")
    assert [ml for ml, _ in points()] == [0, 4, 4.25]
    wait_for(lambda: not burette.is_displayed(), "the burette's field gone with the titration")


def test_a_titration_from_the_page_finds_its_equivalence_point(browser, served, teacher, artifacts):
    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=rate]").click()
    for field, value in (("rate", "12"), ("sample-ml", "3"), ("titrant-molar", "0.1")):
        browser.find_element(By.ID, field).clear()
        browser.find_element(By.ID, field).send_keys(value)
    browser.find_element(By.ID, "start").click()
    wait_for(lambda: (served.get_json("/api/state")["titration"] or {}).get("running"), "the titration under way")

    def past_an_equivalence_point():
        t = served.get_json("/api/state")["titration"]
        found = t["analysis"]["summary"]["equivalence_ml"] if t["analysis"] else []
        return found and t["points"][-1][0] > found[0] + 0.6
    wait_for(past_an_equivalence_point, "an equivalence point with 0.6 mL after it", limit_s=90)
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#equivalences li"), "the point listed")
    # The best estimate with its method and uncertainty, as analyze gives
    # it, the same in the list and in the readout under the volume.
    listed, readout = browser.execute_script(
        "return [[...document.querySelectorAll('#equivalences li')].map(li => li.textContent),"
        " document.getElementById('last-point').textContent]")
    assert listed[-1].startswith(readout) and re.match(r"Equivalence point: \d+\.\d{3} ± \d\.\d{3} mL", readout), \
        (listed, readout)
    assert all("mol/L" not in item for item in listed)
    assert float(browser.find_element(By.ID, "volume").text) > 0
    browser.find_element(By.ID, "stop").click()

    wait_for(lambda: browser.find_element(By.ID, "summary").is_displayed(), "the summary shown")
    titration = served.get_json("/api/state")["titration"]
    assert not titration["running"]
    found = titration["analysis"]["summary"]["equivalence_ml"]
    # Each number once: while it ran, the list and the readout said the
    # point alike; once it ends, the summary alone says the points and the
    # concentration, and the readout points there.
    assert browser.find_elements(By.CSS_SELECTOR, "#equivalences li") == []
    words = browser.find_element(By.ID, "summary").text
    assert "Equivalence point" in words and words.count("Concentration of the analyte: ") == 1, words
    assert "in the summary under the chart" in browser.find_element(By.ID, "last-point").text
    assert browser.execute_script(CHART + ".data.datasets[2].data.length") == len(found)
    assert browser.execute_script(CHART + ".data.datasets[1].data.length") > 0  # dpH/dV
    browser.save_screenshot(os.path.join(artifacts, "titration.png"))


def test_downloads_of_the_session_and_the_chart(browser, served, teacher, downloads):
    status, headers, csv = served.request("GET", "/download/titration.csv")
    assert status == 200 and csv.startswith("time,seconds,ml,ph,millivolts,celsius,dph_dml,d2ph_dml2\n")
    rows = csv.splitlines()[1:]
    points = served.get_json("/api/state")["titration"]["points"]
    assert len(rows) == len(points) and all(float(r.split(",")[2]) == p[0] for r, p in zip(rows, points))
    status, headers, csv = served.request("GET", "/download/session.csv")
    assert csv.startswith("sample,ph_time,ph_seconds,ph,ph_status,millivolts_time,")
    assert "attachment" in headers["Content-Disposition"]

    browser.find_element(By.ID, "save-png").click()
    browser.find_element(By.ID, "save-svg").click()
    png, svg = (os.path.join(downloads, name) for name in ("vantrel-chart.png", "vantrel-chart.svg"))
    wait_for(lambda: os.path.exists(png) and os.path.exists(svg), "both downloads")
    with open(png, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    root = ElementTree.parse(svg).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    lines = root.findall("{http://www.w3.org/2000/svg}polyline")
    assert len(lines) == 2  # the curve and its derivative
    texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
    assert "titrant added (mL)" in texts


def test_a_silent_meter_and_a_server_gone_show_a_plain_mark(browser, vantrel, teacher):
    silent = Served(vantrel, ["--mode", "silent"])
    browser.switch_to.new_window("tab")
    try:
        browser.get(silent.base)
        wait_for(lambda: shown_seq(browser), "a sample of the silent meter")
        assert [browser.find_element(By.ID, name).text for name in ("ph", "mv", "celsius")] == ["—"] * 3
        mark = browser.find_element(By.ID, "reading-mark")
        assert mark.is_displayed() and "meter not answering" in mark.text
        assert silent.get_json("/api/latest")["status"] == "no value"
        assert silent.stop() == 7  # not a single reading gave a value
        connection = browser.find_element(By.ID, "connection")
        wait_for(lambda: connection.is_displayed(), "the mark of a server gone")
        assert "no connection to the server" in connection.text
    finally:
        silent.stop()
        browser.get("about:blank")
        page_errors(browser)  # the stream cut and its reconnections refused: expected here
        browser.close()
        browser.switch_to.window(teacher)


def test_calibrated_shows_the_calibrations_ph_beside_the_meters(browser, vantrel, teacher, tmp_path):
    """A calibration of 96 % and +12 mV saved at 20 °C, then 200 mV at 20 °C:
    the meter's 7.01 and the calibration's 3.63 side by side."""
    db = str(tmp_path / "records.db")
    subprocess.run([vantrel, "simulate", "--delay-ms", "0", "--mode", "buffers", "--slope-percent", "96",
                    "--offset-mv", "12", "--celsius", "20", "--", "sh", "-c",
                    'printf "\\n\\n\\n" | "$0" electrode --db "$1" --save', vantrel, db],
                   capture_output=True, check=True)
    calibrated = Served(vantrel, ["--mode", "fixed", "--fixed", "7.01,200,20"], serve_options=["--db", db, "--calibrated"])
    browser.switch_to.new_window("tab")
    try:
        browser.get(calibrated.base)
        wait_for(lambda: shown_seq(browser), "a sample on the page")
        shown = browser.find_element(By.ID, "calibrated-ph")
        assert shown.is_displayed()
        latest = calibrated.get_json("/api/latest")
        assert (browser.find_element(By.ID, "ph").text, shown.text) == ("7.01", f"{latest['calibrated_ph']:.2f}")
        assert abs(latest["calibrated_ph"] - 3.633) < 0.01
    finally:
        assert calibrated.stop() == 0
        browser.get("about:blank")
        page_errors(browser)  # the stream cut when the server stopped: expected here
        browser.close()
        browser.switch_to.window(teacher)


def test_the_page_logged_no_error(browser, teacher):
    assert page_errors(browser) == []
