"""vantrel report's page in the real browser: a store with two titrations
(the schema made by vantrel itself, the titrations written into it as any
program may, by the documented schema), the page opened from its file.
Every curve drawn with a size, each equivalence point marked, the texts
shown as text, no error, and the page printable. A screenshot and the
printed PDF stay in the artifacts folder."""
import base64
import json
import math
import os
import sqlite3
import subprocess

from selenium.webdriver.common.by import By

from conftest import page_errors

SAMPLES = ["<b>vinegar</b>", "lemon & 'juice' \"3\""]


def weak_acid_ph(ml):
    """10 mL of 0.1 M acid, pKa 4.76, with 0.1 M base: equivalence at 10 mL."""
    if ml < 10.0:
        return 4.76 + math.log10(max(ml, 0.05) / (10.0 - ml))
    return 12.0 - 0.5 / (ml - 9.9)


def make_store(vantrel, folder):
    db = os.path.join(folder, "records.db")
    subprocess.run([vantrel, "simulate", "--delay-ms", "0", "--mode", "fixed", "--fixed", "4.5,150,21", "--",
                    vantrel, "log", "-n", "1", "-i", "0", "-o", os.path.join(folder, "log.csv"), "--db", db,
                    "--quiet"], check=True)
    with sqlite3.connect(db) as c:
        for name in SAMPLES:
            session = c.execute("INSERT INTO sessions (kind, started, sample, grp) VALUES"
                                " ('titrate', '2026-03-02T08:15:00.000Z', ?, '9b')", (name,)).lastrowid
            for seq in range(1, 61):
                ml = (seq - 1) * 0.25
                c.execute("INSERT INTO samples (session, seq, ml, ph, ph_status, ph_time, ph_seconds,"
                          " mv_status, celsius_status) VALUES (?, ?, ?, ?, 'ok', '', ?, 'no value', 'no value')",
                          (session, seq, ml, weak_acid_ph(ml), seq - 1.0))
            analysis = {"equivalence_ml": [10.0], "equivalence_ph": [8.7], "half_equivalence_ph": [4.76],
                        "analyte_molar": 0.1, "points": 60}
            c.execute("INSERT INTO titrations (session, options, analysis, equivalences, equivalence_ml,"
                      " equivalence_ph, pka, analyte_molar) VALUES (?, '{}', ?, 1, 10.0, 8.7, 4.76, 0.1)",
                      (session, json.dumps(analysis)))
    return db


def test_report_page_shows_every_curve(browser, vantrel, artifacts, tmp_path):
    db = make_store(vantrel, str(tmp_path))
    page = os.path.join(artifacts, "report.html")
    if os.path.exists(page):
        os.unlink(page)
    subprocess.run([vantrel, "report", "--db", db, "-o", page], check=True)
    browser.get("about:blank")
    page_errors(browser)  # what earlier pages logged is theirs
    browser.get("file://" + page)
    curves = browser.find_elements(By.CSS_SELECTOR, "svg.curve polyline.titration")
    assert len(curves) == len(SAMPLES)
    for curve in curves:
        assert curve.size["width"] > 200 and curve.size["height"] > 50, curve.size
    marks = browser.find_elements(By.CSS_SELECTOR, "svg.curve circle.equivalence")
    assert len(marks) == len(SAMPLES) and all(mark.is_displayed() for mark in marks)
    headings = [h.text for h in browser.find_elements(By.CSS_SELECTOR, "section.titration h2")]
    assert headings == SAMPLES
    assert browser.find_elements(By.CSS_SELECTOR, "section.titration b") == []
    rows = browser.find_elements(By.CSS_SELECTOR, "table.summary tbody tr")
    assert [r.find_elements(By.TAG_NAME, "td")[3].text for r in rows] == SAMPLES
    assert "pKa 4.76" in browser.find_element(By.TAG_NAME, "body").text
    browser.save_screenshot(os.path.join(artifacts, "report.png"))
    printed = base64.b64decode(browser.execute_cdp_cmd("Page.printToPDF", {})["data"])
    assert printed.startswith(b"%PDF")
    with open(os.path.join(artifacts, "report.pdf"), "wb") as f:
        f.write(printed)
    assert page_errors(browser) == []
