"""run_examples.py VANTREL DOCUMENT...: runs every runnable example of the
documents and compares its output with the output the text shows.

An example is a fenced block whose info string is `sh runnable`, optionally
followed by `tolerance=X`. Lines that begin with "$ " are commands (a line
ending in a backslash goes on on the next line); the lines after a command,
up to the next one, are the output it shows, standard output and standard
error together as a terminal shows them. In the shown output

- a number shown with d decimals matches any number within half a unit of
  its last place ("7.01" matches 7.005 to 7.015), or within the block's
  tolerance when it states one;
- "..." stands for any text within a line, and a line of only "..." for any
  number of lines;
- runs of blanks match runs of blanks of any length.

A command that ends with a status other than 0 fails the example unless the
block shows it (`; echo "exit $?"`).

The examples of one document run in order, in one shell, in a fresh folder
that is also HOME, with the build's tools first on the PATH and then the
system's folders alone, as on a fresh Debian. The folder stands in for the
source tree: its include/, python/, scripts/, doc/ and build-x86_64/ are
links to the tree's and the build's, so that an example reads them as in
the tree, while what it writes stays in the folder. The whole shell stands
behind the simulated meter's door: whatever a command does,
/dev/ttyS0 is a pseudo-terminal there (a silent meter), never this machine's
port. Each `vantrel simulate` of an example runs with --delay-ms 0.
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

NUMBER = r"[-+]?\d+(?:\.\d+)?"
# A number stands alone: not inside a word ("ttyS0", "QDX580") or a longer number.
NUMBER_TOKEN = re.compile(r"(?<![\w.])" + NUMBER + r"(?![\w])|(?<![\w.])" + NUMBER + r"(?=[A-Za-z°µ%])")
MARK = "@@vantrel-example@@"
# A document's examples that take longer wait on something that never
# comes (a prompt, a server); the test's own limit is 300 s.
DOCUMENT_LIMIT_S = 240
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Example:
    def __init__(self, document, line, tolerance, commands):
        self.document = document
        self.line = line                # line of the opening fence
        self.tolerance = tolerance      # None: each number's shown precision
        self.commands = commands        # [(line, command, [shown output lines])]


def runnable_tolerance(info):
    """(whether a fence's info string marks a runnable example, its
    tolerance or None)."""
    words = info.split()
    if words[:2] != ["sh", "runnable"]:
        return False, None
    tolerance = None
    for word in words[2:]:
        key, _, value = word.partition("=")
        if key != "tolerance" or not value:
            raise ValueError("unknown word in a runnable block's info string: " + word)
        tolerance = float(value)
    return True, tolerance


def examples_of(path):
    """The runnable examples of a Markdown document, in order."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        opening = re.match(r"^(`{3,}|~{3,})(.*)$", lines[i])
        if not opening:
            i += 1
            continue
        # Closed by a fence of the same character, as long at least, with
        # nothing after it.
        closing = re.compile(re.escape(opening.group(1)) + re.escape(opening.group(1)[0]) + r"*\s*$")
        start, j = i, i + 1
        while j < len(lines) and not closing.match(lines[j]):
            j += 1
        if j == len(lines):
            raise ValueError("%s:%d: a fenced block that is never closed" % (path, start + 1))
        try:
            runnable, tolerance = runnable_tolerance(opening.group(2))
        except ValueError as error:
            raise ValueError("%s:%d: %s" % (path, start + 1, error))
        if runnable:
            found.append(Example(path, start + 1, tolerance, commands_of(path, start + 1, lines[start + 1:j])))
        i = j + 1
    return found


def commands_of(path, first_line, body):
    commands = []
    k = 0
    while k < len(body):
        line = body[k]
        if not line.startswith("$ "):
            if not commands:
                raise ValueError("%s:%d: a runnable block must begin with a command (\"$ \")"
                                 % (path, first_line + k + 1))
            commands[-1][2].append(line)
            k += 1
            continue
        number, text = first_line + k + 1, line[2:]
        while unfinished(text) and k + 1 < len(body):
            k += 1
            text += "\n" + body[k]
        commands.append((number, text, []))
        k += 1
    if not commands:
        raise ValueError("%s:%d: a runnable block without a command" % (path, first_line))
    return commands


def unfinished(command):
    """Whether a command goes on on the next line: in a here-document opened
    on its first line, up to the here-document's word; else after a
    backslash or inside single quotes."""
    lines = command.split("\n")
    heredoc = re.search(r"<<-?\s*'?(\w+)'?", lines[0])
    if heredoc:
        return len(lines) == 1 or lines[-1].strip() != heredoc.group(1)
    return command.endswith("\\") or command.count("'") % 2 == 1


def line_pattern(shown, tolerance):
    """A regular expression for one shown line, and the shown numbers with
    their allowed departures, in the order of its groups."""
    pattern, allowed = "", []
    for part_index, part in enumerate(shown.strip().split("...")):
        if part_index:
            pattern += ".*?"
        position = 0
        for number in NUMBER_TOKEN.finditer(part):
            pattern += text_pattern(part[position:number.start()])
            pattern += "(" + NUMBER + ")"
            text = number.group(0)
            decimals = len(text.split(".")[1]) if "." in text else 0
            allowed.append((float(text), tolerance if tolerance is not None else 0.5 * 10 ** -decimals))
            position = number.end()
        pattern += text_pattern(part[position:])
    return re.compile(pattern + r"\Z"), allowed


def text_pattern(text):
    return r"\s+".join(re.escape(word) for word in re.split(r"\s+", text)) if text.strip() else \
        (r"\s+" if text else "")


def line_matches(shown, actual, tolerance):
    pattern, allowed = line_pattern(shown, tolerance)
    found = pattern.match(actual.strip())
    if not found:
        return False
    # A tiny slack for the binary representation of the shown bound itself.
    return all(abs(float(value) - expected) <= limit * (1 + 1e-9)
               for value, (expected, limit) in zip(found.groups(), allowed))


def output_matches(shown, actual, tolerance):
    """Whether the actual lines are the shown ones, "..." lines standing for
    any number of lines."""
    memo = {}

    def match(i, j):
        if (i, j) not in memo:
            if i == len(shown):
                memo[(i, j)] = j == len(actual)
            elif shown[i].strip() == "...":
                memo[(i, j)] = match(i + 1, j) or (j < len(actual) and match(i, j + 1))
            else:
                memo[(i, j)] = j < len(actual) and line_matches(shown[i], actual[j], tolerance) \
                    and match(i + 1, j + 1)
        return memo[(i, j)]
    return match(0, 0)


def trimmed(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    while lines and not lines[0]:
        lines.pop(0)
    return lines


def script_of(examples):
    """One shell script for a document's examples: each command's output and
    status between marks."""
    parts = ["exec 2>&1"]
    for e, example in enumerate(examples):
        for c, (_, command, _) in enumerate(example.commands):
            parts.append("echo '%s %d %d'" % (MARK, e, c))
            parts.append(command)
            parts.append("echo \"%s status $?\"" % MARK)
    parts.append("echo '%s end'" % MARK)
    return "\n".join(parts) + "\n"


def split_output(text):
    """{(example, command): (lines, status)} from the script's output."""
    results, key, lines = {}, None, []
    for line in text.split("\n"):
        if line.startswith(MARK + " "):
            words = line.split()
            if words[1] == "status" and key is not None:
                results[key] = (lines, int(words[2]))
                key = None
            elif words[1] not in ("status", "end"):
                key, lines = (int(words[1]), int(words[2])), []
        elif key is not None:
            lines.append(line)
    return results


def wrapper(folder, vantrel):
    """A `vantrel` first on the PATH that gives every simulate --delay-ms 0."""
    path = os.path.join(folder, "vantrel")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$1\" = simulate ]; then shift; exec %s simulate --delay-ms 0 \"$@\"; fi\n"
                "exec %s \"$@\"\n" % (vantrel, vantrel))
    os.chmod(path, 0o755)


def run_document(vantrel, document, examples):
    tools = os.path.dirname(vantrel)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantrel-examples-") as work:
        bin_folder = os.path.join(work, ".bin")
        os.mkdir(bin_folder)
        wrapper(bin_folder, vantrel)
        home = os.path.join(work, "home")
        os.mkdir(home)
        for name in ("include", "python", "scripts", "doc"):
            os.symlink(os.path.join(SOURCE, name), os.path.join(home, name))
        os.symlink(os.path.dirname(tools), os.path.join(home, "build-x86_64"))
        script = os.path.join(work, ".examples.sh")
        with open(script, "w") as f:
            f.write(script_of(examples))
        env = dict(os.environ, HOME=home, PATH=bin_folder + ":" + tools + ":/usr/local/bin:/usr/bin:/bin",
                   LC_ALL="C.UTF-8", TZ="UTC", COLUMNS="80")
        for name in ("VANTREL_DB", "VANTREL_LIBRARY", "VANTREL_PROGRAM"):
            env.pop(name, None)
        # The shell itself behind a door: a silent simulated meter at /dev/ttyS0.
        shell = subprocess.Popen([vantrel, "simulate", "--delay-ms", "0", "--mode", "silent", "--",
                                  "/bin/sh", script], cwd=home, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output = shell.communicate(timeout=DOCUMENT_LIMIT_S)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)  # the door, its meter and the shell's commands
            output = shell.communicate()[0].decode("utf-8", "replace")
            failures.append("%s: the examples did not end within %d s" % (document, DOCUMENT_LIMIT_S))
        results = split_output(output)
        for e, example in enumerate(examples):
            for c, (line, command, shown) in enumerate(example.commands):
                where = "%s:%d: $ %s" % (document, line, command.split("\n")[0])
                if (e, c) not in results:
                    failures.append("%s\n  never ran to its end; the shell said:\n%s" % (where, indent(output)))
                    return failures
                lines, status = results[(e, c)]
                actual = trimmed(lines)
                if not output_matches(trimmed(shown), actual, example.tolerance):
                    failures.append("%s\n  shows:\n%s\n  gave:\n%s" % (where, indent("\n".join(trimmed(shown))),
                                                                      indent("\n".join(actual))))
                elif status != 0:
                    failures.append("%s\n  ended with status %d, which the text does not show" % (where, status))
    return failures


def indent(text):
    return "\n".join("    | " + line for line in text.split("\n"))


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n")[0], file=sys.stderr)
        return 2
    vantrel = os.path.abspath(argv[1])
    failures, found = [], []
    for document in argv[2:]:
        try:
            examples = examples_of(document)
        except ValueError as error:
            failures.append(str(error))
            continue
        if examples:
            found.append((document, examples))
    # The documents at once, each behind a door of its own: their readings
    # are mostly waits.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(found))) as pool:
        for departures in pool.map(lambda item: run_document(vantrel, *item), found):
            failures += departures
    count = sum(len(examples) for _, examples in found)
    for failure in failures:
        print("FAIL:", failure)
    if not count and not failures:
        print("FAIL: no runnable example in", " ".join(argv[2:]))
        return 1
    print("%d runnable examples in %d documents, %d departing from their text"
          % (count, len(argv) - 2, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
