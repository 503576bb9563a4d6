"""The reader behind the door: `vantrel run --port DEVICE --` starts it in a
private mount namespace in which DEVICE stands at /dev/ttyS0, and it reads
through the library there for the Meter that started it.

It speaks over its standard input and output, one line each way:
"ead CHANNEL" or "ea CHANNEL" in, the answer out ("ok VALUE", the double in
hexadecimal, so that it crosses exactly), and "ready" once the library is
loaded. It ends when its input does. Not for use on its own.
"""

from __future__ import annotations

import sys

from ._library import Library, LibraryError

READY = "ready"


def serve(library_path: str) -> int:
    try:
        library = Library(library_path)
    except LibraryError as error:
        print(f"error {error}", flush=True)
        return 3
    print(READY, flush=True)
    for line in sys.stdin:
        words = line.split()
        if len(words) != 2 or words[0] not in ("ead", "ea") or not words[1].isdigit():
            print(f"error not a request: {line.strip()!r}", flush=True)
            continue
        channel = int(words[1])
        if words[0] == "ead":
            print(f"ok {library.ead(channel).hex()}", flush=True)
        else:
            print(f"ok {library.ea(channel)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))
