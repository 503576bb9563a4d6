"""The live view as a class sees it on the projector, in the real browser
through the simulated meter: during a titration by hand the pH, the volume
added and the controls stay on the screen at 1024x768 and 1920x1080 (the
screenshots stay in the artifacts folder), the chart's lettering is
readable from the back of the room, the time is the room's, every control
is reached from the keyboard, the chart's readings are a table for a
screen reader, and the read-only address the page offers, with its QR
code, is the one serve printed, never the control address."""
import os
import re
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import page_errors
from served import Served, wait_for

CHART = "return Chart.getChart(document.getElementById('curve'))"
SCREENS = [(1920, 1080), (1024, 768)]


@pytest.fixture(scope="module")
def served(vantrel):
    server = Served(vantrel, ["--acid-ml", "3", "--rate", "12"], interval="0.2")
    yield server
    assert server.stop() == 0


def titrate_by_hand(browser, served, ml):
    """The teacher's tab in BROWSER, a titration by hand started from the
    page and its burette's total ML (a text such as "1.25") recorded."""
    browser.get(served.teacher_url)
    wait_for(lambda: browser.find_element(By.ID, "ph").text not in ("", "—"), "a reading on the page")
    browser.find_element(By.ID, "start").click()
    burette = browser.find_element(By.ID, "burette")
    wait_for(burette.is_displayed, "the burette's field")
    wait_for(lambda: (served.get_json("/api/state")["titration"] or {}).get("points"), "the reading before any titrant")
    burette.send_keys(ml, Keys.ENTER)
    wait_for(lambda: browser.find_element(By.ID, "volume").text == ml, "the volume added shown")


@pytest.fixture(scope="module")
def titrating(browser, served):
    """The teacher's tab, a titration by hand under way at 1.25 mL."""
    titrate_by_hand(browser, served, "1.25")
    yield browser
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    browser.get("about:blank")
    assert page_errors(browser) == []


def screen(browser, width, height):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    browser.execute_script("window.scrollTo(0, 0)")


def rect_of(browser, element_id):
    return browser.execute_script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top, r.right, r.bottom]", element_id)


@pytest.mark.parametrize("width,height", SCREENS)
def test_the_ph_the_volume_and_the_controls_fit_the_screen(titrating, width, height, artifacts):
    browser = titrating
    screen(browser, width, height)
    wait_for(lambda: browser.execute_script("return innerWidth") == width, "the screen's size taken")
    browser.find_element(By.ID, "burette").click()  # typing a volume scrolls nothing away
    for element_id in ("ph", "volume", "last-point", "controls", "start", "stop", "burette"):
        left, top, right, bottom = rect_of(browser, element_id)
        assert 0 <= left < right <= width and 0 <= top < bottom <= height, (element_id, width, height)
    assert browser.execute_script("return scrollY") == 0
    ph, volume = (browser.find_element(By.ID, i) for i in ("ph", "volume"))
    assert ph.value_of_css_property("font-size") == volume.value_of_css_property("font-size")
    lettering = browser.execute_script(CHART + ".options.scales.x.ticks.font.size")
    assert lettering >= 24 * height / 1080 - 1, lettering
    browser.save_screenshot(os.path.join(artifacts, f"projector-{width}x{height}.png"))


def test_the_time_is_the_rooms_and_the_point_is_said(titrating, served):
    shown = titrating.find_element(By.ID, "reading-time").text
    assert re.fullmatch(r"reading at \d?\d:\d\d:\d\d( [AP]M)? \(sample \d+\)", shown), shown
    assert titrating.find_element(By.ID, "last-point").text == "no equivalence point yet"


def test_every_control_is_reached_from_the_keyboard(titrating):
    browser = titrating
    browser.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
    body = browser.find_element(By.TAG_NAME, "body")
    reached = []
    for _ in range(40):
        body.send_keys(Keys.TAB) if not reached else browser.switch_to.active_element.send_keys(Keys.TAB)
        reached.append(browser.switch_to.active_element.get_attribute("id") or
                       browser.switch_to.active_element.text)
    for control in ("show-address", "contrast", "rate", "sample-ml", "titrant-molar", "stop", "burette",
                    "session-name", "session-note", "show-time", "save-png", "save-svg"):
        assert control in reached, (control, reached)


def test_the_charts_readings_are_a_table(titrating):
    rows = titrating.execute_script(
        "return [...document.querySelectorAll('#chart-panel table tbody tr')].map(r => r.innerText)")
    points = titrating.execute_script(CHART + ".data.datasets[0].data.map(p => [p.x, p.y])")
    assert len(rows) == len(points) > 0
    assert rows[-1].split() == ["1.25", f"{points[-1][1]:.2f}"]


def test_the_high_contrast_theme(titrating):
    button = titrating.find_element(By.ID, "contrast")
    button.click()
    background = lambda: titrating.find_element(By.TAG_NAME, "body").value_of_css_property("background-color")
    assert background() == "rgba(0, 0, 0, 1)" and button.get_attribute("aria-pressed") == "true"
    button.click()
    assert background() == "rgba(17, 17, 17, 1)"


def test_the_qr_code_reads_as_the_read_only_address(titrating, served, artifacts):
    browser = titrating
    screen(browser, 1920, 1080)
    browser.find_element(By.ID, "show-address").click()
    address = browser.find_element(By.ID, "viewer-url").text
    assert address == served.get_json("/api/viewer")["address"] == served.base
    assert served.token not in browser.page_source
    picture = os.path.join(artifacts, "viewer-qr.png")
    code = browser.find_element(By.ID, "viewer-qr")
    wait_for(lambda: browser.execute_script("return arguments[0].complete && arguments[0].naturalWidth", code),
             "the QR code loaded")
    code.screenshot(picture)
    read = subprocess.run(["zbarimg", "--quiet", "--raw", picture], capture_output=True, text=True)
    assert (read.returncode, read.stdout) == (0, address + "\n"), read.stderr
    browser.find_element(By.ID, "show-address").click()

