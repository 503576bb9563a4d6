#!/usr/bin/python3
"""Runs every benchmark on each target's build and prints one table per
section, the targets' figures side by side. Runs inside the pseudo-terminal
door (bench/run.sh starts it through vantrel-bench-door) and refuses to run
anywhere else.

    collect.py TARGET=BUILD_DIR [TARGET=BUILD_DIR ...]

e.g. collect.py i386=build x86-64=build-x86_64. The peers are native
programs: they are measured once, and set against each target's reading.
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
# gives in each (ea answers pH x 100, rounded; stdeas a single). On i386 the
# std forms are stdcall; on x86-64 they are their native twins by another
# name.
READING_FORMS = [
    ("ead", "native", 7.012),
    ("ea", "native, x100", 701),
    ("stdead", "std", 7.012),
    ("stdea", "std, x100", 701),
    ("stdeas", "std single", 7.012),
    ("eadouble", "double", 7.012),
    ("stdeadouble", "std double", 7.012),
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


# --- the measurements of one target ------------------------------------------
#
# Each measure_* gives the rows of its section: (item, {column: figure}).

def ms(ns):
    return f"{ns / 1e6:.1f} ms"


def us(ns):
    return f"{ns / 1e3:.0f} µs"


def floor_ratio(wall):
    return f"{wall / 1e6 / READING_FLOOR_MS:.3f}"


def measure_waits(programs, work):
    """The three fixed waits alone: what no reading can go below."""
    lines = records(run(programs.waits(TIMED_READINGS)), "reading")
    wall = statistics.median(int(r[1]) for r in lines)
    cpu = statistics.median(int(r[2]) for r in lines)
    per, _ = calls_text(calls_per_transaction(programs.waits, None, work))
    return ("3 x usleep(100 ms) alone",
            {"time": ms(wall), "CPU": us(cpu), "system calls": per, "ratio": floor_ratio(wall)})


def measure_readings(programs, work):
    """The reading rows, and ours: the CPU time and system calls of ead."""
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
        rows.append((f"{name} ({form})", {"time": ms(wall), "CPU": us(cpu), "system calls": per,
                                          "ratio": floor_ratio(wall) + note}))
        if name == "ead":
            ours = (cpu, total)
    return rows, ours


def measure_peers(programs, work):
    """Each peer's figures, and its CPU time and system calls for the ratios."""
    peers = []
    for name, command_for, env in programs.peers():
        lines = records(run(command_for(TIMED_READINGS), env), "peer")
        wall = statistics.median(int(r[1]) for r in lines)
        cpu = statistics.median(int(r[2]) for r in lines)
        right = all(r[3].strip() == "7.012" for r in lines)
        per, total = calls_text(calls_per_transaction(command_for, env, work))
        note = "" if right else "  WRONG REPLY"
        figures = {"time": ms(wall), "CPU": us(cpu), "system calls": per + note}
        peers.append((name, figures, cpu, total))
    return peers


def peer_ratio(peer_cpu, peer_calls, ours):
    return f"CPU {peer_cpu / ours[0]:.2f}x, calls {peer_calls / ours[1]:.2f}x"


def measure_entries(programs, work, hostile=False):
    state = ["hostile"] if hostile else []
    times = {r[0]: (float(r[1]), float(r[2]))
             for r in records(run([programs.bench, "entries"] + state), "entry")}
    counts = callgrind_regions([programs.bench, "entries-counted"] + state, work)
    rows = []
    for label, (ns, empty_ns) in times.items():
        instr, empty_instr = counts[label], counts["empty " + label]
        ratio = f"time {ns / empty_ns:.2f}x, instr {instr / empty_instr:.2f}x"
        rows.append((label, {"time": f"{ns:.2f} ns", "instr/call": f"{instr:.0f}",
                             "empty": f"{empty_ns:.2f} ns, {empty_instr:.0f}", "ratio": ratio}))
    return rows


def measure_parse(programs, work):
    counts = callgrind_regions([programs.parse, "counted"], work)
    rows = []
    for label, text, outcome, value, ns in records(run([programs.parse, "time"]), "parse"):
        result = f"{float(value):g}" if outcome == "ok" else "fails"
        rows.append((f'{label} "{text}"', {"result": result, "time": f"{float(ns):.2f} ns",
                                           "instr/call": f"{counts[label]:.0f}"}))
    return rows


RELOCATION = re.compile(r"^[0-9a-f]{8,16}\s+[0-9a-f]{8,16}\s+(R_(?:386|X86_64)_\w+)")


def relocation_counts(library):
    counts = {}
    for line in run(["readelf", "-rW", library]).splitlines():
        match = RELOCATION.match(line)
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
        ("size", {"figure": f"{os.path.getsize(programs.library)} B file, "
                            f"{os.path.getsize(stripped)} B stripped",
                  "detail": f"text {text}, data {data}, bss {bss}"}),
        ("relocations", {"figure": relocation_counts(programs.library), "detail": ""}),
        (f"dlopen + {names} dlsym",
         {"figure": us(float(typical)),
          "detail": f"first load {us(float(first))}, median of {LOAD_REPEATS}"}),
    ]


def measure_target(programs, work):
    """Every section but the peers', and ours for the peers' ratios."""
    readings, ours = measure_readings(programs, work)
    sections = {
        "reading": readings,
        "entry": measure_entries(programs, work),
        "entry, hostile host": measure_entries(programs, work, hostile=True),
        "parse_decimal": measure_parse(programs, work),
        "library": measure_library(programs, work),
    }
    return sections, ours


# --- the tables -------------------------------------------------------------

# Per section: the columns measured once (the peers are native programs)
# and the columns measured per target, each printed once per target.
SECTIONS = [
    ("reading", [], ["time", "CPU", "system calls", "ratio"],
     "time and CPU per reading (median), system calls per reading, ratio: time over the "
     f"{READING_FLOOR_MS:.0f} ms of fixed waits"),
    ("peer", ["time", "CPU", "system calls"], ["ratio"],
     "native programs, measured once; ratio: their CPU time and system calls over ours (ead) "
     "on each target"),
    ("entry", [], ["time", "instr/call", "empty", "ratio"],
     "per call, the lean call loop included; empty: the same for the empty routine of the "
     "same convention; ratio: entry point over empty routine"),
    ("entry, hostile host", [], ["time", "instr/call", "empty", "ratio"],
     "the same calls from a host whose x87 control word rounds toward zero and unmasks invalid "
     "operations, with the precision flag pending and a value left on the x87 stack, and on x86-64 whose MXCSR rounds toward "
     "zero with flush-to-zero and denormals-are-zero"),
    ("parse_decimal", [], ["result", "time", "instr/call"], "per call"),
    ("library", [], ["figure", "detail"], ""),
]


def side_by_side(rows_of_targets, targets):
    """One row per item, in the first target's order, with each target's
    figures; an item a target lacks has empty cells there."""
    items = []
    for rows in rows_of_targets.values():
        items += [item for item, _ in rows if item not in items]
    figures = {target: dict(rows) for target, rows in rows_of_targets.items()}
    return [(item, {target: figures[target].get(item, {}) for target in targets}) for item in items]


def section_table(shared_columns, target_columns, rows, targets):
    header = ["item"] + shared_columns + [f"{c} {t}" for c in target_columns for t in targets]
    lines = []
    for item, shared, per_target in rows:
        lines.append([item] + [shared.get(c, "") for c in shared_columns]
                     + [per_target[t].get(c, "") for c in target_columns for t in targets])
    return header, lines


def print_table(header, lines):
    widths = [max(len(str(r[i])) for r in lines + [header]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for cells in lines:
        print(line(cells))


def section_rows(name, measured, peers, ours, targets):
    if name == "peer":
        return [(peer, figures, {t: {"ratio": peer_ratio(cpu, calls, ours[t])} for t in targets})
                for peer, figures, cpu, calls in peers]
    rows = side_by_side({t: measured[t][name] for t in targets}, targets)
    return [(item, {}, per_target) for item, per_target in rows]


def parse_targets(arguments):
    targets = {}
    for argument in arguments:
        target, _, build_dir = argument.partition("=")
        if not target or not build_dir:
            sys.exit(f"expected TARGET=BUILD_DIR, not {argument!r}")
        targets[target] = os.path.abspath(build_dir)
    if not targets:
        sys.exit(__doc__)
    return targets


def main():
    if not door_in_place():
        sys.exit("refusing to run: /dev/ttyS0 is not a pseudo-terminal door here")
    build_dirs = parse_targets(sys.argv[1:])
    targets = list(build_dirs)
    programs = {t: Programs(build_dirs[t]) for t in targets}
    measured, ours = {}, {}
    with tempfile.TemporaryDirectory(prefix="vantrel-bench.") as work:
        for t in targets:
            measured[t], ours[t] = measure_target(programs[t], work)
        peers = measure_peers(programs[targets[0]], work)
    print(f"libvantrel benchmarks, {' and '.join(targets)}; {os.cpu_count()} cores "
          f"(nproc {len(os.sched_getaffinity(0))}); medians of {TIMED_READINGS} readings; "
          f"system calls per reading from strace -c over {TRACED_READINGS}, less the harness's "
          "clock reads")
    for name, shared_columns, target_columns, note in SECTIONS:
        print(f"\n{name}" + (f": {note}" if note else ""))
        rows = section_rows(name, measured, peers, ours, targets)
        print_table(*section_table(shared_columns, target_columns, rows, targets))


if __name__ == "__main__":
    main()
