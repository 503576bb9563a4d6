"""Run by with-meter.sh: asks the meter for a long reply at several line
speeds and checks that the last byte cannot have come sooner than the line
allows: (bytes - 1) characters of 10 bits after the command was written.
A lower bound only, which a slow machine cannot break."""
import os, sys, termios, time, tty

SPEEDS = ((termios.B9600, 9600), (termios.B2400, 2400))
BITS_PER_CHARACTER = 10  # start, 8 data bits, stop

def reply_after_command(fd):
    started = time.monotonic()
    os.write(fd, b"?RD pH\r")
    reply = b""
    while not reply.endswith(b"\n"):
        reply += os.read(fd, 256)
    return reply, time.monotonic() - started

fd = os.open(os.environ["VANTREL_PTY"], os.O_RDWR | os.O_NOCTTY)
faults = 0
for code, baud in SPEEDS:
    tty.setraw(fd)
    settings = termios.tcgetattr(fd)
    settings[4] = settings[5] = code
    termios.tcsetattr(fd, termios.TCSANOW, settings)
    reply, elapsed = reply_after_command(fd)
    least = (len(reply) - 1) * BITS_PER_CHARACTER / baud
    ok = elapsed >= least
    faults += not ok
    print(f"{baud} baud: {len(reply)} bytes in {elapsed*1000:.1f} ms, at least {least*1000:.1f} ms: {'ok' if ok else 'TOO FAST'}")
sys.exit(1 if faults else 0)
