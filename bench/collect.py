#!/usr/bin/python3
"""Runs every benchmark and prints one table. Runs inside the pseudo-terminal
door (bench/run.sh starts it through vantrel-bench-door) and refuses to run
anywhere else.

    collect.py BUILD_DIR
"""
import glob
import os
import re
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
READING_FLOOR_MS = 300.0
TIMED_READINGS = 15
TRACED_READINGS = 3
LOAD_REPEATS = 200
PTY_MAJORS = range(136, 144)

# The calling forms of a reading, with the value the bench meter's pH reply
# gives in each (ea answers pH x 100, rounded; stdeas a single).
READING_FORMS = [
    ("ead", "native", 7.012),
    ("ea", "native, x100", 701),
    ("stdead", "stdcall", 7.012),
    ("stdea", "stdcall, x100", 701),
    ("stdeas", "stdcall single", 7.012),
    ("eadouble", "double", 7.012),
    ("stdeadouble", "stdcall double", 7.012),
    ("peaD", "pointer", 7.012),
]


def door_in_place():
    pty = os.environ.get("VANTREL_PTY")
    if not pty:
        return False
    serial_dev, slave = os.stat("/dev/ttyS0"), os.stat(pty)
    return (stat.S_ISCHR(serial_dev.st_mode) and serial_dev.st_rdev == slave.st_rdev
            and os.major(serial_dev.st_rdev) in PTY_MAJORS)


def run(command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


def records(output, kind):
    return [line.split("\t")[1:] for line in output.splitlines() if line.startswith(kind + "\t")]


class Programs:
    def __init__(self, build_dir):
        bench = os.path.join(build_dir, "bench")
        self.library = os.path.join(build_dir, "libvantrel.so")
        self.bench = os.path.join(bench, "vantrel-bench")
        self.parse = os.path.join(bench, "vantrel-bench-parse")
        self.libserialport = os.path.join(bench, "peer_libserialport")
        self.modem_shim = os.path.join(bench, "libmodemlines.so")
        self.pyserial = ["/usr/bin/python3", os.path.join(SOURCE_DIR, "peer_pyserial.py")]

    def reading(self, name, count):
        return [self.bench, "reading", name, str(count)]

    def waits(self, count):
        return [self.bench, "waits", str(count)]

    def peers(self):
        """Each peer: its command for N transactions and the environment it needs."""
        shim_env = dict(os.environ, LD_PRELOAD=self.modem_shim)
        return [
            ("pyserial", lambda n: self.pyserial + [str(n)], None),
            ("libserialport", lambda n: [self.libserialport, str(n)], shim_env),
        ]


# --- system calls -----------------------------------------------------------

def strace_counts(command, env, work):
    out = os.path.join(work, "strace.txt")
    strace = ["strace", "-f", "-c", "-o", out]
    if env is not None and "LD_PRELOAD" in env:
        # Preloaded into the traced program only, not into strace.
        strace += ["-E", "LD_PRELOAD=" + env["LD_PRELOAD"]]
    run(strace + ["--"] + command)
    counts = {}
    with open(out) as summary:
        for line in summary:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def calls_per_transaction(command_for, env, work):
    """System calls of 1 + N transactions less those of 1, divided by N; the
    timing harness's own clock reads left out."""
    base = strace_counts(command_for(1), env, work)
    loaded = strace_counts(command_for(1 + TRACED_READINGS), env, work)
    per = {}
    for name in (set(base) | set(loaded)) - HARNESS_CALLS:
        diff = (loaded.get(name, 0) - base.get(name, 0)) / TRACED_READINGS
        if abs(diff) >= 0.05:
            per[name] = diff
    return per


# Each bench program reads the process's CPU clock twice per transaction.
HARNESS_CALLS = {"clock_gettime", "clock_gettime64"}


def number(x):
    return str(int(round(x))) if abs(x - round(x)) < 0.05 else f"{x:.1f}"


def calls_text(per):
    total = sum(per.values())
    kinds = ", ".join(f"{name} {number(n)}" for name, n in sorted(per.items(), key=lambda kv: -kv[1]))
    return f"{number(total)}: {kinds}", total


# --- instruction counts -----------------------------------------------------

REGION_PREFIX = "desc: Trigger: Client Request: "


def callgrind_regions(command, work):
    """Instructions per call of each region the program dumps."""
    for old in glob.glob(os.path.join(work, "cg.out*")):
        os.remove(old)
    output = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(work, "cg.out"),
                  "--", *command])
    calls = int(records(output, "counted")[0][0])
    regions = {}
    for dump in glob.glob(os.path.join(work, "cg.out.*")):
        label, total = None, None
        with open(dump) as text:
            for line in text:
                if line.startswith(REGION_PREFIX):
                    label = line[len(REGION_PREFIX):].rstrip("\n")
                elif line.startswith("summary: "):
                    total = int(line.split()[1])
        if label is not None and total is not None:
            regions[label] = total / calls
    return regions


# --- the table --------------------------------------------------------------

COLUMNS = ["section", "item", "time", "CPU", "instr/call", "system calls", "against", "ratio"]


def ms(ns):
    return f"{ns / 1e6:.1f} ms"


def us(ns):
    return f"{ns / 1e3:.0f} µs"


def measure_waits(programs, work):
    """The three fixed waits alone: what no reading can go below."""
    lines = records(run(programs.waits(TIMED_READINGS)), "reading")
    wall = statistics.median(int(r[1]) for r in lines)
    cpu = statistics.median(int(r[2]) for r in lines)
    per, _ = calls_text(calls_per_transaction(programs.waits, None, work))
    return ["reading", "3 x usleep(100 ms) alone", ms(wall), us(cpu), "", per,
            f"{READING_FLOOR_MS:.0f} ms floor", f"{wall / 1e6 / READING_FLOOR_MS:.3f}"]


def measure_readings(programs, work):
    rows, ours = [measure_waits(programs, work)], None
    for name, form, expected in READING_FORMS:
        lines = records(run(programs.reading(name, TIMED_READINGS)), "reading")
        walls = [int(r[1]) for r in lines]
        cpus = [int(r[2]) for r in lines]
        values = [float(r[3]) for r in lines]
        right = all(abs(v - expected) < 1e-6 for v in values)
        per, total = calls_text(calls_per_transaction(lambda n: programs.reading(name, n), None, work))
        wall, cpu = statistics.median(walls), statistics.median(cpus)
        note = "" if right else f"  WRONG VALUE {values[0]}"
        rows.append(["reading", f"{name} ({form})", ms(wall), us(cpu), "", per,
                     f"{READING_FLOOR_MS:.0f} ms floor", f"{wall / 1e6 / READING_FLOOR_MS:.3f}{note}"])
        if name == "ead":
            ours = (cpu, total)
    return rows, ours


def measure_peers(programs, ours, work):
    rows = []
    for name, command_for, env in programs.peers():
        lines = records(run(command_for(TIMED_READINGS), env), "peer")
        wall = statistics.median(int(r[1]) for r in lines)
        cpu = statistics.median(int(r[2]) for r in lines)
        right = all(r[3].strip() == "7.012" for r in lines)
        per, total = calls_text(calls_per_transaction(command_for, env, work))
        note = "" if right else "  WRONG REPLY"
        rows.append(["peer", name, ms(wall), us(cpu), "", per, "ours (ead)",
                     f"CPU {cpu / ours[0]:.2f}x, calls {total / ours[1]:.2f}x{note}"])
    return rows


def measure_entries(programs, work):
    times = {r[0]: (float(r[1]), float(r[2])) for r in records(run([programs.bench, "entries"]), "entry")}
    counts = callgrind_regions([programs.bench, "entries-counted"], work)
    rows = []
    for label, (ns, empty_ns) in times.items():
        instr, empty_instr = counts[label], counts["empty " + label]
        rows.append(["entry", label, f"{ns:.2f} ns", "", f"{instr:.0f}", "",
                     f"empty: {empty_ns:.2f} ns, {empty_instr:.0f}",
                     f"time {ns / empty_ns:.2f}x, instr {instr / empty_instr:.2f}x"])
    return rows


def measure_parse(programs, work):
    counts = callgrind_regions([programs.parse, "counted"], work)
    rows = []
    for label, text, outcome, value, ns in records(run([programs.parse, "time"]), "parse"):
        result = f"{float(value):g}" if outcome == "ok" else "fails"
        rows.append(["parse_decimal", f'{label} "{text}" -> {result}', f"{float(ns):.2f} ns", "",
                     f"{counts[label]:.0f}", "", "", ""])
    return rows


def relocation_counts(library):
    counts = {}
    for line in run(["readelf", "-rW", library]).splitlines():
        match = re.match(r"^[0-9a-f]{8}\s+[0-9a-f]{8}\s+(R_386_\w+)", line)
        if match:
            counts[match.group(1)] = counts.get(match.group(1), 0) + 1
    return ", ".join(f"{kind} {n}" for kind, n in sorted(counts.items()))


def measure_library(programs, work):
    stripped = os.path.join(work, "libvantrel.stripped.so")
    shutil.copy(programs.library, stripped)
    run(["strip", "--strip-all", stripped])
    text, data, bss = run(["size", programs.library]).splitlines()[1].split()[:3]
    names, first, typical = records(run([programs.bench, "load", str(LOAD_REPEATS)]), "load")[0]
    return [
        ["library", "size", f"{os.path.getsize(programs.library)} B file, "
         f"{os.path.getsize(stripped)} B stripped", "", "", "", f"text {text}, data {data}, bss {bss}", ""],
        ["library", "relocations", relocation_counts(programs.library), "", "", "", "", ""],
        ["library", f"dlopen + {names} dlsym", us(float(typical)), "", "", "",
         f"first load {us(float(first))}", f"median of {LOAD_REPEATS}"],
    ]


def print_table(rows):
    widths = [max(len(str(r[i])) for r in rows + [COLUMNS]) for i in range(len(COLUMNS))]
    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(COLUMNS))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def main():
    if not door_in_place():
        sys.exit("refusing to run: /dev/ttyS0 is not a pseudo-terminal door here")
    programs = Programs(os.path.abspath(sys.argv[1]))
    with tempfile.TemporaryDirectory(prefix="vantrel-bench.") as work:
        reading_rows, ours = measure_readings(programs, work)
        rows = reading_rows + measure_peers(programs, ours, work)
        rows += measure_entries(programs, work) + measure_parse(programs, work)
        rows += measure_library(programs, work)
    print(f"libvantrel benchmarks, {os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}); "
          f"medians of {TIMED_READINGS} readings; system calls per reading from strace -c over "
          f"{TRACED_READINGS}, less the harness's clock reads")
    print_table(rows)


if __name__ == "__main__":
    main()
