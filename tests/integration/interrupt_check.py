"""interrupt_check.py VANTREL WORK: Ctrl-C under vantrel simulate, as a
terminal sends it, to the whole foreground process group: it must reach the
command, which ends its series after the sample under way, and not the
simulated meter, so that the last sample is complete. log runs until
interrupted (-n 0); the interrupt comes once two samples are in its CSV."""
import csv
import os
import signal
import subprocess
import sys
import time

vantrel, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
path = os.path.join(work, "interrupted.csv")
if os.path.exists(path):
    os.remove(path)
# A process group of its own, as a shell gives a foreground job.
run = subprocess.Popen([vantrel, "simulate", "--mode", "fixed", "--fixed", "7.01,-120,24", "--delay-ms", "0",
                        "--", vantrel, "--quiet", "log", "-n", "0", "-i", "0", "-o", path],
                       start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def rows():
    try:
        with open(path) as f:
            return list(csv.DictReader(f))
    except FileNotFoundError:
        return []


# Waiting for the series to be under way; this bounds the wait, it judges nothing.
for _ in range(300):
    if len(rows()) >= 2 or run.poll() is not None:
        break
    time.sleep(0.05)
os.killpg(run.pid, signal.SIGINT)
output, _ = run.communicate(timeout=30)
taken = rows()
print(output.strip())
failed = []
if run.returncode != 0:
    failed.append(f"exit {run.returncode}, not 0 (a series of -n 0 ended by Ctrl-C is done)")
if len(taken) < 2:
    failed.append(f"{len(taken)} samples in the CSV before the interrupt")
for row in taken:
    statuses = [row[f"{name}_status"] for name in ("ph", "millivolts", "celsius")]
    if statuses != ["ok", "ok", "ok"]:
        failed.append(f"sample {row['sample']} incomplete: {statuses}")
for problem in failed:
    print("FAIL:", problem)
sys.exit(1 if failed else 0)
