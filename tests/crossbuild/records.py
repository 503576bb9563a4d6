"""records.py I386_BUILD X86_64_BUILD: one program, one file format and one
page on both processors. Both builds list the same commands. Each build writes a record store (a log and a titration of the
simulated weak acid), and each build reads both stores: its history, every
session exported as CSV and JSON and the report are the same bytes whoever
wrote the store and whoever reads it. And the page's API answers the same
to the same meter on both builds, a titration by hand run from the page
included, its clock's times and seconds aside."""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from served import Served, wait_for  # noqa: E402


def fail(message):
    print("records.py: " + message, file=sys.stderr)
    sys.exit(1)


def run(vantrel, *args, meter=None):
    """VANTREL's output; with METER's options behind the simulated meter's door."""
    command = [vantrel, *args] if meter is None else \
        [vantrel, "simulate", "--delay-ms", "0", *meter, "--", vantrel, *args]
    done = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        fail("%s: exit %d\n%s" % (" ".join(command), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout


def write_store(vantrel, work):
    store = os.path.join(work, "records.db")
    run(vantrel, "log", "-n", "3", "-i", "0", "-o", os.path.join(work, "log.csv"), "--db", store,
        "--sample", "tap water", "--group", "9b", meter=["--mode", "fixed", "--fixed", "6.86,8,25"])
    run(vantrel, "titrate", "--rate", "24", "--max-ml", "4.5", "--sample-ml", "3", "--titrant-molar", "0.1",
        "-o", os.path.join(work, "titration.csv"), "--db", store, "--sample", "vinegar", "--group", "9b",
        meter=["--pka", "4.76", "--acid-ml", "3", "--rate", "24"])
    return store


def read_store(vantrel, store, work):
    """Everything the reading commands make of STORE, in one text."""
    page = os.path.join(work, "report.html")
    if os.path.exists(page):
        os.remove(page)
    run(vantrel, "report", "--db", store, "--since", "2000-01-01", "-o", page)
    with open(page, "rb") as f:
        out = [run(vantrel, "history", "--db", store), f.read()]
    for session in ("1", "2"):
        out += [run(vantrel, "export", session, "--db", store, "--csv"),
                run(vantrel, "export", session, "--db", store, "--json")]
    return b"\n--\n".join(out)


MOMENT = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+(?:[+-]\d\d:\d\d|Z)")


def page_answers(vantrel):
    """The page's API for three samples of a fixed meter and a label, the
    clock's times and seconds left out."""
    served = Served(vantrel, ["--mode", "fixed", "--fixed", "6.86,8,25"])
    try:
        wait_for(lambda: len(served.get_json("/api/session")["samples"]) >= 3, "three samples")
        status, _, said = served.control("/api/label", {"name": "bench%207", "note": "caf%C3%A9"}, served.token)
        if status != 200:
            fail("%s: the label was refused: %d %s" % (vantrel, status, said))
        session = served.get_json("/api/session")
        session["samples"] = session["samples"][:3]
        for sample in session["samples"]:
            sample["time"] = sample["seconds"] = None
        _, _, csv = served.request("GET", "/download/session.csv")
        state = served.get_json("/api/state")
        titration = titration_from_page(served)
    finally:
        served.stop()
    # The session's CSV goes on growing: its header and first three samples.
    return json.dumps([session, state, titration[0]], sort_keys=True) + "\n" + \
        without_times(csv.split("\n")[:4]) + "\n--\n" + without_times(titration[1].split("\n"))


def without_times(rows):
    """A CSV's rows, its clock's moments and seconds left out."""
    header = rows[0].split(",")
    return MOMENT.sub("T", "\n".join(
        ",".join("S" if name == "seconds" or name.endswith("_seconds") else value
                 for name, value in zip(header, row.split(",")))
        for row in rows))


# Fed one by one to a titration by hand, the burette's totals in mL.
TITRATION_VOLUMES_ML = "0.5,1,2.5,4.25"


def titration_from_page(served):
    """A titration by hand started, fed TITRATION_VOLUMES_ML and stopped
    through the page's API: what stopping answered, and the titration CSV."""
    def control(path, fields):
        status, _, said = served.control(path, fields, served.token)
        if status != 200:
            fail("%s: %s was refused: %d %s" % (served.base, path, status, said))
        return said

    def points():
        return len((served.get_json("/api/state")["titration"] or {}).get("points", []))

    control("/api/titration/start", {"mode": "hand", "sample_ml": "3", "titrant_molar": "0.1"})
    wait_for(lambda: points() == 1, "the titration's reading before any titrant")
    for count, ml in enumerate(TITRATION_VOLUMES_ML.split(","), start=2):
        control("/api/titration/volume", {"ml": ml})
        wait_for(lambda: points() == count, "the titration's reading at %s mL" % ml)
    stopped = json.loads(control("/api/titration/stop", {}))
    _, _, csv = served.request("GET", "/download/titration.csv")
    return stopped, csv


def commands(vantrel):
    """The commands VANTREL --help lists."""
    listed = run(vantrel, "--help").decode().split("\nSubcommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in listed.split("\n") if line.strip()]


def main(builds):
    programs = [os.path.join(build, "bin", "vantrel") for build in builds]
    listed = [commands(program) for program in programs]
    if listed[0] != listed[1] or "serve" not in listed[0]:
        fail("the two builds have other commands:\n%s\n%s" % tuple(" ".join(c) for c in listed))
    with tempfile.TemporaryDirectory() as work:
        for writer in programs:
            folder = os.path.join(work, "by-" + os.path.basename(os.path.dirname(os.path.dirname(writer))))
            os.makedirs(folder)
            store = write_store(writer, folder)
            read = [read_store(reader, store, folder) for reader in programs]
            if read[0] != read[1]:
                fail("the store written by %s reads differently on the two builds:\n%r\n%r" % (writer, *read))
        answers = [page_answers(program) for program in programs]
        if answers[0] != answers[1]:
            fail("the page answers differently on the two builds:\n%s\n%s" % tuple(answers))
    print("the same %d commands on both builds;" % len(listed[0]), "two stores, each read alike by both builds (history, exports, report); the page's API alike, a titration from the page included")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: records.py I386_BUILD X86_64_BUILD")
    main(sys.argv[1:])
