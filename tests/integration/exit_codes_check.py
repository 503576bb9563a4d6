"""exit_codes_check.py PROGRAM PAGE [README]: the exit codes that PROGRAM
--help lists (its one table) are exactly those of the first list in the
EXIT STATUS section of the manual page PAGE (troff: ".TP" then ".B CODE"),
in the same order; with README, also the rows of the table under the
heading "### Exit codes of vantrel", code and meaning, word for word."""
import re
import subprocess
import sys

program, page = sys.argv[1], sys.argv[2]
help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
listed = help_text.split("Exit codes:\n", 1)[1]
in_help = [(int(m.group(1)), m.group(2).strip()) for m in re.finditer(r"^  (\d+) +(.*)$", listed, re.M)]
help_codes = [code for code, _ in in_help]

with open(page) as f:
    section = f.read().split(".SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
first_list = re.split(r"\n\.PP\n", section)[0]
in_page = [int(code) for code in re.findall(r"^\.TP\n\.B (\d+)", first_list, re.M)]

failed = False
print("--help:", help_codes, "manual:", in_page)
if not help_codes or help_codes != in_page:
    print("FAIL: --help and the manual page list other exit codes")
    failed = True

if len(sys.argv) > 3:
    with open(sys.argv[3]) as f:
        readme = f.read()
    if "### Exit codes of vantrel\n" not in readme:
        print("FAIL: the README has no section \"Exit codes of vantrel\"")
        sys.exit(1)
    section = readme.split("### Exit codes of vantrel\n", 1)[1].split("\n#", 1)[0]
    in_readme = [(int(m.group(1)), m.group(2).strip())
                 for m in re.finditer(r"^\| (\d+) \| (.*) \|$", section, re.M)]
    print("README:", [code for code, _ in in_readme])
    if in_readme != in_help:
        for row in sorted(set(in_help) ^ set(in_readme)):
            print("  differs:", row, "in --help" if row in in_help else "in the README")
        print("FAIL: --help and the README's table differ")
        failed = True
sys.exit(1 if failed else 0)
