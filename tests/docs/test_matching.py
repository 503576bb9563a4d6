"""The judge of the documents' examples: what a shown output accepts and what
it refuses, and how a document's blocks are found."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import run_examples  # noqa: E402

LINES = [
    # shown, actual, tolerance, matches
    ("pH 7.01", "pH 7.01", None, True),
    ("pH 7.01", "pH 7.005", None, True),            # the edges of the shown precision
    ("pH 7.01", "pH 7.015", None, True),
    ("pH 7.01", "pH 7.0049", None, False),
    ("pH 7.01", "pH 7.016", None, False),
    ("pH 7.01", "pH 7.012", None, True),            # more digits than shown
    ("pH 7.012", "pH 7.01", None, False),           # fewer: 7.01 is not 7.0115..7.0125
    ("-120 mV", "-120 mV", None, True),
    ("-120 mV", "-121 mV", None, False),            # an integer is shown to the unit
    ("-120 mV", "120 mV", None, False),             # the sign counts
    ("-120mV", "-120.4mV", None, True),             # a unit right after the number
    ("pH 7.0", "pH 7.04", "0.05", True),            # the block's tolerance in place of the shown precision
    ("pH 7.0", "pH 7.06", "0.05", False),
    ("QDX580 en /dev/ttyS0", "QDX580 en /dev/ttyS0", None, True),
    ("QDX580 en /dev/ttyS0", "QDX581 en /dev/ttyS0", None, False),   # digits in a word are text
    ("QDX580 en /dev/ttyS0", "QDX580 en /dev/ttyS1", None, False),
    ("a  b   c", "a b c", None, True),              # blanks of any length
    ("a b", "ab", None, False),
    ("started ... ended", "started 2026-12-24T19:00:00Z ended", None, True),
    ("started ... ended", "started ended", None, False),  # the blank on each side stays
    ("...: no value", "pH: no value", None, True),
    ("...: no value", "pH: 7.01", None, False),
    ("2 samples", "2 samples taken", None, False),  # the whole line
    ("7.01", "x7.01", None, False),
]


@pytest.mark.parametrize("shown,actual,tolerance,matches", LINES)
def test_a_shown_line_judges_an_output_line(shown, actual, tolerance, matches):
    assert run_examples.line_matches(shown, actual, None if tolerance is None else float(tolerance)) is matches


OUTPUTS = [
    # shown lines, actual lines, matches
    (["a", "b"], ["a", "b"], True),
    (["a", "b"], ["a"], False),
    (["a"], ["a", "b"], False),                     # a line more than shown
    (["a", "...", "z"], ["a", "z"], True),          # "..." for no line
    (["a", "...", "z"], ["a", "b", "c", "z"], True),
    (["a", "...", "z"], ["a", "b", "c"], False),
    (["...", "7.01"], ["x", "7.02"], False),
    ([], [], True),
    ([], ["something"], False),                     # an output the text does not show
]


@pytest.mark.parametrize("shown,actual,matches", OUTPUTS)
def test_shown_lines_judge_the_whole_output(shown, actual, matches):
    assert run_examples.output_matches(shown, actual, None) is matches


def test_a_document_gives_its_runnable_blocks_only(tmp_path):
    document = tmp_path / "guide.md"
    document.write_text(
        "Text.\n\n"
        "```sh\n$ not runnable\n```\n\n"
        "```sh runnable\n$ echo one \\\n  two\none two\n$ true\n```\n\n"
        "````sh runnable tolerance=0.1\n$ echo 7.0\n7.0\n````\n\n"
        "```python\nprint('no')\n```\n")
    examples = run_examples.examples_of(str(document))
    assert [(e.line, e.tolerance) for e in examples] == [(7, None), (14, 0.1)]
    assert [(line, command, shown) for line, command, shown in examples[0].commands] == [
        (8, "echo one \\\n  two", ["one two"]), (11, "true", [])]


@pytest.mark.parametrize("body,complaint", [
    ("```sh runnable\noutput first\n$ true\n```\n", "must begin with a command"),
    ("```sh runnable\n```\n", "without a command"),
    ("```sh runnable\n$ true\n", "never closed"),
    ("```sh runnable precision=2\n$ true\n```\n", "unknown word"),
])
def test_a_malformed_block_is_refused(tmp_path, body, complaint):
    document = tmp_path / "guide.md"
    document.write_text(body)
    with pytest.raises(ValueError, match=complaint):
        run_examples.examples_of(str(document))


@pytest.mark.parametrize("command,goes_on", [
    ("echo one", False),
    ("echo one \\", True),                          # a backslash at the end
    ("python3 -c 'import sys", True),               # inside single quotes
    ("python3 -c 'import sys\nprint(1)'", False),
    ("cat > a.py <<'END'", True),                   # a here-document, up to its word
    ("cat > a.py <<'END'\nprint('it''s')", True),
    ("cat > a.py <<'END'\nprint(\"it's\")\nEND", False),  # its quotes do not count
    ("cat <<END\nx\nEND", False),
])
def test_a_command_goes_on_where_the_shell_would(command, goes_on):
    assert run_examples.unfinished(command) is goes_on


VANTREL = os.environ.get("VANTREL")
RUNS = [
    # the block's lines, whether the document passes
    (["$ echo pH 7.012", "pH 7.01"], True),
    (["$ echo pH 7.012", "pH 7.02"], False),             # departs from the text
    (["$ echo one; echo two", "one"], False),             # a line the text does not show
    (["$ false"], False),                                 # a status the text does not show
    (["$ false; echo \"exit $?\"", "exit 1"], True),
    (["$ echo kept > file", "$ cat file", "kept"], True),  # one shell, one folder for the document
    (["$ vantrel simulate --mode fixed --fixed 7.01,-120,24 -- vantrel read -c 0 | tail -1",
      "0        pH               7.01"], True),
    # Without a simulate of its own, an example finds the silent meter of
    # the runner's door at /dev/ttyS0, never this machine's port.
    (["$ vantrel read -c 0; echo \"exit $?\"", "channel  name           native", "0        pH           no value",
      "vantrel: not a single reading gave a value: ...", "exit 7"], True),
]


@pytest.mark.skipif(not VANTREL, reason="needs VANTREL, the host program")
@pytest.mark.parametrize("block,passes", RUNS)
def test_a_document_passes_only_when_its_examples_give_what_it_shows(tmp_path, block, passes):
    document = tmp_path / "guide.md"
    document.write_text("```sh runnable\n" + "\n".join(block) + "\n```\n")
    failures = run_examples.run_document(VANTREL, str(document), run_examples.examples_of(str(document)))
    assert (failures == []) is passes, failures


def test_a_fence_closes_only_with_a_fence_of_its_own_kind(tmp_path):
    document = tmp_path / "guide.md"
    document.write_text("````sh runnable\n$ cat <<'END'\n```python\nEND\n```python\n````\n")
    [example] = run_examples.examples_of(str(document))
    assert example.commands == [(2, "cat <<'END'\n```python\nEND", ["```python"])]
