"""The live view's picture for the documents (doc/live-view.png), made by the
browser tests' own machinery: the shared headless chromium and vantrel serve
behind the simulated meter. Not part of the suite (its name is not test_*):
scripts/make-pictures.sh runs it by name, with --artifacts naming where the
picture goes.

The simulated meter titrates 3 mL of 0.1 M hydrochloric acid with 0.1 M
sodium hydroxide at 6 mL/min; the teacher names the session and runs the
titration at that rate from the page until 1 mL past its equivalence point.
The picture is taken only once the page shows that point."""
import os

import pytest
from selenium.webdriver.common.by import By

from conftest import page_errors
from served import Served, wait_for


@pytest.fixture(scope="module")
def served(vantrel):
    server = Served(vantrel, ["--acid-ml", "3", "--rate", "6"])
    yield server
    assert server.stop() == 0


def test_the_live_view_after_a_titration(browser, served, artifacts):
    browser.get(served.teacher_url)
    browser.set_window_size(1400, 1200)
    wait_for(lambda: browser.find_element(By.ID, "ph").text not in ("", "—"), "a reading on the page")
    for field, value in (("session-name", "Bench 3: hydrochloric acid"),
                         ("session-note", "3 mL sample, 0.1 M NaOH at 6 mL/min")):
        browser.find_element(By.ID, field).send_keys(value)
    browser.find_element(By.CSS_SELECTOR, "#label-form button").click()
    wait_for(lambda: browser.find_element(By.ID, "label-name").text.startswith("Bench 3"), "the session named")

    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=rate]").click()
    for field, value in (("rate", "6"), ("sample-ml", "3"), ("titrant-molar", "0.1")):
        browser.find_element(By.ID, field).clear()
        browser.find_element(By.ID, field).send_keys(value)
    browser.find_element(By.ID, "start").click()

    def past_the_equivalence_point():
        t = served.get_json("/api/state")["titration"] or {}
        found = t["analysis"]["summary"]["equivalence_ml"] if t.get("analysis") else []
        return found and t["points"][-1][0] > found[0] + 1.0
    wait_for(past_the_equivalence_point, "1 mL past an equivalence point", limit_s=120)
    browser.find_element(By.ID, "stop").click()
    wait_for(lambda: browser.find_element(By.ID, "summary").is_displayed(), "the summary shown")
    assert browser.find_element(By.ID, "last-point").text.startswith("Equivalence point")
    browser.execute_script("window.scrollTo(0, 0)")
    browser.save_screenshot(os.path.join(artifacts, "live-view.png"))
    browser.get("about:blank")
    assert page_errors(browser) == []
