"""The accessibility check of both views in the real browser with axe-core
(axe/run.sh installs it for the tests and runs this file): the live view of
a teacher during a titration by hand, with the students' address open, in
its own theme and the high-contrast one, and the class view with its tiles,
one of them offline. Every rule of WCAG 2 A and AA that axe knows, and its
best practices: the contrast of every text, a label on every control, the
keyboard's order and the names of the page's parts; no violation."""
import json

import pytest
from selenium.webdriver.common.by import By

from conftest import page_errors
from served import Served, wait_for
from test_projector import titrate_by_hand
from test_class_view import LAB, OFFLINE, broker, class_page, benches, ph_of, publish_reading, send  # noqa: F401

RULES = {"runOnly": {"type": "tag", "values": ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]}}


@pytest.fixture(scope="module")
def axe(request):
    with open(request.config.getoption("--axe"), encoding="utf-8") as f:
        return f.read()


def violations(browser, axe):
    """What axe finds on the page shown, one line each."""
    browser.execute_script(axe)
    found = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, arguments[0]).then(r => done(r.violations), e => done(String(e)));", RULES)
    assert isinstance(found, list), found
    return [f"{v['id']}: {v['help']}: " + json.dumps([n["target"] for n in v["nodes"]]) for v in found]


def test_the_live_view(browser, vantrel, axe):
    served = Served(vantrel, ["--acid-ml", "3", "--rate", "12"], interval="0.2")
    try:
        titrate_by_hand(browser, served, "0.50")
        browser.find_element(By.ID, "show-address").click()
        wait_for(lambda: browser.find_elements(By.ID, "viewer-qr"), "the students' address")
        assert violations(browser, axe) == []
        browser.find_element(By.ID, "contrast").click()
        assert violations(browser, axe) == []
        browser.find_element(By.ID, "contrast").click()
    finally:
        browser.get("about:blank")
        assert served.stop() == 0
    assert page_errors(browser) == []


def test_the_class_view(browser, class_page, benches, axe):
    for bench in ("bench01", "bench02", OFFLINE):
        send(benches[bench], f"vantrel/{LAB}/{bench}/state", "online", retain=True)
        publish_reading(benches[bench], bench, 1, ph_of(bench, 1))
    send(benches[OFFLINE], f"vantrel/{LAB}/{OFFLINE}/state", "offline", retain=True)
    browser.get(class_page)
    wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#tiles .tile[data-state=lost]")) == 1, "the tiles")
    browser.find_element(By.ID, "show-address").click()
    wait_for(lambda: browser.find_elements(By.ID, "viewer-qr"), "the students' address")
    assert violations(browser, axe) == []
    browser.find_element(By.CSS_SELECTOR, "#tiles .tile").click()
    wait_for(lambda: "/bench?bench=" in browser.current_url, "a bench's page")
    assert violations(browser, axe) == []
    browser.get("about:blank")
    assert page_errors(browser) == []
