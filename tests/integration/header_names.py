"""The public header declares exactly the names of the export table.

Usage: header_names.py HEADER EXPORT_TABLE
Declarations are the lines that name a convention macro (VANTREL_NATIVE or
VANTREL_STD) before the function's name; the table's names are the first
field of its ENTRY rows."""
import re
import sys

header, table = open(sys.argv[1], encoding="ascii").read(), open(sys.argv[2], encoding="ascii").read()
declared = set(re.findall(r"^[^#/*\n][^\n]*?\bVANTREL_(?:NATIVE|STD)\s+\**\s*(\w+)\s*\(", header, re.M))
exported = set(re.findall(r"^ENTRY\((\w+),", table, re.M))
missing, extra = sorted(exported - declared), sorted(declared - exported)
for name in missing:
    print(f"vantrel.h does not declare {name}")
for name in extra:
    print(f"vantrel.h declares {name}, which the export table does not have")
if missing or extra:
    sys.exit(1)
print(f"vantrel.h declares the {len(exported)} names of the export table")
