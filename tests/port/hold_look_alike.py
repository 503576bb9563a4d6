#!/usr/bin/env python3
"""hold_look_alike.py INDEX READY kept|gone

Run in a private mount namespace whose /dev/pts is a fresh devpts instance
(its ptmx over /dev/ptmx): opens pseudo-terminals of that instance up to
number INDEX, so that slave INDEX has the same device number as slave
INDEX of the system's /dev/pts, and starts `sleep` holding that slave as
descriptor 3. With "gone" the master is closed at once: the slave is then
the descriptor of a line that is gone. Writes the holder's process id to
READY once the holder is `sleep`, then waits to be killed (and kills the
holder when it is)."""
import os
import signal
import sys
import time

index, ready, state = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pairs = [os.openpty() for _ in range(index + 1)]
# The lower numbers only make room: their masters stay open, so that the
# numbers stay taken, their slaves are closed.
for _, lower_slave in pairs[:index]:
    os.close(lower_slave)
master, slave = pairs[index]
holder = os.fork()
if holder == 0:
    os.dup2(slave, 3, inheritable=True)
    os.execvp("sleep", ["sleep", "60"])
os.close(slave)
if state == "gone":
    os.close(master)
# Ready once the holder runs as sleep, not yet as a copy of this program.
for _ in range(500):
    with open(f"/proc/{holder}/comm") as comm:
        if comm.read().strip() == "sleep":
            break
    time.sleep(0.01)
with open(ready + ".new", "w") as out:
    out.write(f"{holder}\n")
os.rename(ready + ".new", ready)
signal.signal(signal.SIGTERM, lambda *_: (os.kill(holder, signal.SIGKILL), sys.exit(0)))
os.waitpid(holder, 0)
