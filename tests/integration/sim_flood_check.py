#!/usr/bin/env python3
"""sim_flood_check.py SIMULATOR: the simulated meter's input buffer is bounded.

Starts the simulator on a pseudo-terminal, sends it MiB of bytes without a
carriage return, then a carriage return and a command, and checks that the
command is still answered and that the simulator's peak memory did not
grow with the flood (a buffer that keeps every byte grows by the flood's
size at least)."""
import os
import subprocess
import sys
import tempfile
import termios
import tty

FLOOD_BYTES = 16 << 20
# Far below the flood: what the simulator may add to its peak meanwhile.
GROWTH_LIMIT_KB = 1024


def fail(text):
    print("sim_flood_check: " + text)
    sys.exit(1)


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    fail("no VmHWM for the simulator")


def read_reply(fd):
    reply = b""
    while not reply.endswith(b"\r\n"):
        chunk = os.read(fd, 64)
        if not chunk:
            fail(f"the line ended after {reply!r}")
        reply += chunk
    return reply


def main():
    simulator = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        pty_file = os.path.join(work, "pty")
        meter = subprocess.Popen([simulator, "--mode", "fixed", "--fixed", "7.012,-123,25", "--delay-ms", "0",
                                  "--pty-path", pty_file, "--log", os.path.join(work, "meter.log")])
        try:
            for _ in range(500):
                if os.path.exists(pty_file) or meter.poll() is not None:
                    break
                subprocess.run(["sleep", "0.01"], check=True)
            with open(pty_file) as published:
                slave = published.read().strip()
            fd = os.open(slave, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            attrs = termios.tcgetattr(fd)
            attrs[4] = attrs[5] = termios.B115200
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            os.write(fd, b"?RD pH\r")
            first = read_reply(fd)
            before = peak_kb(meter.pid)
            chunk = b"x" * 4096
            for _ in range(FLOOD_BYTES // len(chunk)):
                os.write(fd, chunk)
            os.write(fd, b"\r?RD pH\r")
            after_flood = read_reply(fd)
            grown = peak_kb(meter.pid) - before
            os.close(fd)
        finally:
            meter.terminate()
            meter.wait()
        with open(os.path.join(work, "meter.log")) as log:
            said = log.read()
    if first != after_flood or not first.startswith(b"pH= 7.012"):
        fail(f"the command after the flood was answered {after_flood!r}, before it {first!r}")
    if grown > GROWTH_LIMIT_KB:
        fail(f"the simulator's peak memory grew by {grown} kB with {FLOOD_BYTES >> 20} MiB of input")
    if "input buffer full" not in said:
        fail("the log does not say that input was dropped")
    print(f"after {FLOOD_BYTES >> 20} MiB without a carriage return: peak grew {grown} kB, "
          f"and the next command was answered {after_flood!r}")


main()
