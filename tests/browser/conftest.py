"""The one browser of the suite's browser tests: Debian's chromium, headless,
driven through chromedriver by Selenium, started once for every test file
here (the live view, and the views other tests add) and stopped at the end.

Options of the run (tests/browser/CMakeLists.txt passes them):
  --vantrel PROGRAM      the host program
  --artifacts FOLDER     where screenshots and downloads are kept
  --axe FILE             axe-core's script, for axe_check.py alone
"""
import os
import shutil
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def pytest_addoption(parser):
    parser.addoption("--vantrel", required=True, help="the host program")
    parser.addoption("--artifacts", required=True, help="folder for screenshots and downloads")
    parser.addoption("--axe", default=None, help="axe.min.js, for the accessibility check (axe/run.sh)")


@pytest.fixture(scope="session")
def vantrel(request):
    return os.path.abspath(request.config.getoption("--vantrel"))


@pytest.fixture(scope="session")
def artifacts(request):
    folder = os.path.abspath(request.config.getoption("--artifacts"))
    os.makedirs(folder, exist_ok=True)
    return folder


@pytest.fixture(scope="session")
def downloads(artifacts):
    folder = os.path.join(artifacts, "downloads")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


@pytest.fixture(scope="session")
def browser(downloads):
    """One headless chromium for the whole run, with a profile of its own."""
    profile = tempfile.mkdtemp(prefix="vantrel-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", "--window-size=1600,1000",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def page_errors(driver):
    """The page's JavaScript errors logged since the last call."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
