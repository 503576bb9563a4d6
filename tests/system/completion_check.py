"""The package's bash completion, in a bash with Debian's bash-completion,
against the program of this build: a few lines typed as a user would, and
every command and option of the program's help offered, nothing else.

    completion_check.py VANTREL COMPLETION_SCRIPT
"""
import glob
import os
import re
import subprocess
import sys
import unittest

COMPLETION_SCRIPT = sys.argv.pop(2) if len(sys.argv) > 2 else None
VANTREL = sys.argv.pop(1) if len(sys.argv) > 1 else None
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
SKIPPED = 77

# Completes the line typed so far, as readline would call the function.
DRIVER = r'''
source "$BASH_COMPLETION" || exit 3
source "$COMPLETION_SCRIPT" || exit 3
line=$1
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_vantrel
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(line):
    env = dict(os.environ, BASH_COMPLETION=BASH_COMPLETION, COMPLETION_SCRIPT=COMPLETION_SCRIPT,
               PATH=os.path.dirname(VANTREL) + os.pathsep + os.environ.get("PATH", ""))
    done = subprocess.run(["bash", "-c", DRIVER, "bash", line], env=env, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"bash ended with {done.returncode}: {done.stderr}")
    return sorted(word for word in done.stdout.splitlines() if word)


def help_of(*arguments):
    return subprocess.run([VANTREL, *arguments], capture_output=True, text=True, check=True).stdout


def section(text, title):
    """The lines of one section of a help text."""
    lines = text.split(f"\n{title}:\n", 1)[1].split("\n\n", 1)[0]
    return lines.splitlines()


def options_in(text):
    found = set()
    for line in section(text, "Options"):
        m = re.match(r"  (-\w,)?(--[\w-]+)", line)
        if m:
            found.update(o.rstrip(",") for o in m.groups() if o)
    return found


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.main_help = help_of("--help")
        cls.commands = sorted(line.split()[0] for line in section(cls.main_help, "Subcommands") if line.strip())
        cls.common = options_in(cls.main_help)

    def test_lines_a_user_types(self):
        devices = sorted(d for p in ("/dev/vantrel/*", "/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*",
                                     "/dev/ttyS*") for d in glob.glob(p))
        cases = [
            ("vantrel lo", ["log"]),
            ("vantrel log --p", ["--plot", "--plot-terminal", "--port"]),
            ("vantrel -q --port /dev/ttyUSB0 lo", ["log"]),
            ("vantrel help ti", ["titrate"]),
            ("vantrel --port ", devices),
            ("vantrel log --port=/dev/tty", [d for d in devices if d.startswith("/dev/tty")]),
            ("vantrel log -n ", []),
            ("vantrel simulate --mo", ["--mode"]),
            ("vantrel simulate --mode fixed -- vantrel rea", ["read"]),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(complete(line), expected)

    def test_every_command_and_no_other(self):
        self.assertIn("log", self.commands)
        self.assertEqual(complete("vantrel "), self.commands)

    def test_every_option_of_each_command_and_no_other(self):
        for command in self.commands:
            if command == "simulate":
                continue  # its options are the simulated meter's, tried above
            with self.subTest(command):
                expected = sorted(self.common | options_in(help_of("help", command)))
                self.assertEqual(complete(f"vantrel {command} -"), expected)


if __name__ == "__main__":
    if not os.path.exists(BASH_COMPLETION):
        print(f"no {BASH_COMPLETION} here (Debian's bash-completion)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=1)
