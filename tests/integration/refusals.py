"""refusals.py TABLE PROGRAM...: runs each bad invocation of the table and
checks that it ends with its documented exit code and one sentence on
standard error, one line naming what was wrong, and nothing on standard
output. No meter and no door are needed: each is refused before either.

A row of the table: PROGRAM-INDEX | CODE | PATTERN | ARGUMENTS, where
PROGRAM-INDEX picks one of the programs given (0: vantrel, 1: the
simulated meter), PATTERN is a regular expression the sentence must match
and ARGUMENTS are split as a shell would."""
import re
import shlex
import subprocess
import sys

table, programs = sys.argv[1], sys.argv[2:]
failures = 0
rows = 0
with open(table) as f:
    for number, line in enumerate(f, 1):
        if not line.strip() or line.startswith("#"):
            continue
        rows += 1
        index, code, pattern, arguments = [field.strip() for field in line.split("|", 3)]
        command = [programs[int(index)]] + shlex.split(arguments)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
        said = done.stderr.splitlines()
        wrong = []
        if done.returncode != int(code):
            wrong.append(f"exit {done.returncode}, not {code}")
        if len(said) != 1:
            wrong.append(f"{len(said)} lines on standard error, not one")
        elif not re.search(pattern, said[0]):
            wrong.append(f"no match for {pattern!r}")
        if done.stdout:
            wrong.append("something on standard output")
        if wrong:
            failures += 1
            print(f"FAIL line {number}: {shlex.join(command[1:])}: {'; '.join(wrong)}\n  said: {done.stderr!r}")
print(f"{rows - failures} of {rows} refused as documented")
sys.exit(1 if failures or rows == 0 else 0)
