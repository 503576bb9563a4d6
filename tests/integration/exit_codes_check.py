"""exit_codes_check.py PROGRAM PAGE: the exit codes that PROGRAM --help
lists are exactly those of the first list in the EXIT STATUS section of the
manual page PAGE (troff: ".TP" then ".B CODE")."""
import re
import subprocess
import sys

program, page = sys.argv[1], sys.argv[2]
help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
listed = help_text.split("Exit codes:\n", 1)[1]
in_help = [int(m.group(1)) for m in re.finditer(r"^  (\d+) ", listed, re.M)]

with open(page) as f:
    section = f.read().split(".SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
first_list = re.split(r"\n\.PP\n", section)[0]
in_page = [int(code) for code in re.findall(r"^\.TP\n\.B (\d+)", first_list, re.M)]

print("--help:", in_help, "manual:", in_page)
if not in_help or in_help != in_page:
    print("FAIL: --help and the manual page list other exit codes")
    sys.exit(1)
