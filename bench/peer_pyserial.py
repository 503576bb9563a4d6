#!/usr/bin/python3
"""The reading as a user would write it with pyserial: open the line, set
raw 9600 8N1, wait 100 ms, send the pH command, wait 100 ms twice, read
once, close. Prints one tab-separated line per transaction.

    peer_pyserial.py N
"""
import os
import stat
import sys
import time

import serial

PORT = "/dev/ttyS0"
COMMAND = b"?RD pH\r"
STEP_WAIT_S = 0.1
RECEIVE_BUFFER_SIZE = 4096
PTY_MAJORS = range(136, 144)


def door_in_place():
    """/dev/ttyS0 is the pseudo-terminal named by VANTREL_PTY, by device number."""
    pty = os.environ.get("VANTREL_PTY")
    if not pty:
        return False
    serial_dev, slave = os.stat(PORT), os.stat(pty)
    return (stat.S_ISCHR(serial_dev.st_mode) and serial_dev.st_rdev == slave.st_rdev
            and os.major(serial_dev.st_rdev) in PTY_MAJORS)


def transaction():
    line = serial.Serial(PORT, 9600, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE, timeout=0)
    time.sleep(STEP_WAIT_S)
    line.write(COMMAND)
    time.sleep(STEP_WAIT_S)
    time.sleep(STEP_WAIT_S)
    reply = line.read(RECEIVE_BUFFER_SIZE)
    line.close()
    return reply


def main():
    if not door_in_place():
        sys.exit("refusing to open /dev/ttyS0: no pseudo-terminal door in place")
    samples = []
    for _ in range(int(sys.argv[1])):
        wall, cpu = time.monotonic_ns(), time.process_time_ns()
        reply = transaction()
        cpu, wall = time.process_time_ns() - cpu, time.monotonic_ns() - wall
        samples.append((wall, cpu, reply))
    # Written in one piece after the last transaction, out of the way of its
    # calls (and of one write per line when Python's output is unbuffered).
    sys.stdout.write("".join(f"peer\tpyserial\t{wall}\t{cpu}\t{reply[4:9].decode('latin-1')}\n"
                             for wall, cpu, reply in samples))


if __name__ == "__main__":
    main()
