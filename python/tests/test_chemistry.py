"""vantrel.analyze gives the answers of `vantrel analyze --json` on the same
readings: the titrations the chemistry's own tests are made of (a weak acid
read finely, its equivalence between readings, a run stopped just past it, a
strong acid read coarsely, a diprotic acid, a still buffer, too few
readings), from an exact model with the display's three decimals and a
little seeded noise."""

from __future__ import annotations

import dataclasses
import json
import math
import os
import random
import subprocess
from pathlib import Path
from typing import Any

import pytest

import vantrel

KW = 1e-14


def ph_of(acid_ml: float, acid_molar: float, pkas: list[float], base_molar: float,
          base_ml: float) -> float:
    """The pH of the acid with base_ml of strong base added, from the charge
    balance (a strong acid when pkas is empty), solved by bisection."""
    total_ml = acid_ml + base_ml
    acid = acid_molar * acid_ml / total_ml
    sodium = base_molar * base_ml / total_ml
    constants = [10.0 ** -pka for pka in pkas]

    def excess_charge(h: float) -> float:
        if constants:
            terms = [1.0]
            for k in constants:
                terms.append(terms[-1] * k / h)
            anion = acid * sum(i * t for i, t in enumerate(terms)) / sum(terms)
        else:
            anion = acid
        return h + sodium - KW / h - anion

    low, high = -16.0, 1.0  # log10 of [H+]
    for _ in range(200):
        middle = (low + high) / 2
        if excess_charge(10.0 ** middle) > 0:
            high = middle
        else:
            low = middle
    return -(low + high) / 2


def readings(pkas: list[float], acid_ml: float, first_ml: float, step_ml: float, last_ml: float,
             seed: int = 1, noise: float = 0.002) -> tuple[list[float], list[float]]:
    shake = random.Random(seed)
    count = int(round((last_ml - first_ml) / step_ml)) + 1
    volumes = [first_ml + step_ml * i for i in range(count)]
    ph = [round(ph_of(acid_ml, 0.1, pkas, 0.1, ml) + shake.gauss(0.0, noise), 3) for ml in volumes]
    return volumes, ph


# Each case: readings, the sample's volume, and the equivalence volumes
# the model has (the analysis must find them near there).
CASES = [
    ("weak acid, 0.1 mL steps", readings([4.76], 25.0, 0.0, 0.1, 35.0), 25.0, [25.0]),
    ("weak acid, equivalence between readings", readings([4.76], 25.0, 0.05, 0.1, 35.0), 25.0,
     [25.0]),
    ("weak acid, stopped 0.5 mL past", readings([4.76], 25.0, 0.0, 0.1, 25.5), 25.0, [25.0]),
    ("strong acid, 1 mL steps", readings([], 50.0, 0.0, 1.0, 70.0), 50.0, [50.0]),
    ("diprotic acid", readings([2.15, 7.2], 10.0, 0.0, 0.1, 25.0), 10.0, [10.0, 20.0]),
    ("still buffer", ([0.1 * i for i in range(201)], [7.0] * 201), 25.0, []),
    ("too few readings", ([0.0, 1.0, 2.0], [3.0, 7.0, 11.0]), 25.0, []),
]


def _command_json(tmp_path: Path, csv_text: str, options: list[str]) -> str:
    csv = tmp_path / "titration.csv"
    csv.write_text(csv_text)
    shown = subprocess.run([os.environ["VANTREL_PROGRAM"], "analyze", str(csv), "--json", *options],
                           capture_output=True, text=True, check=True)
    return shown.stdout


def _csv_of(volumes: list[float], ph: list[float]) -> str:
    return "ml,ph\n" + "".join(f"{ml!r},{value!r}\n" for ml, value in zip(volumes, ph))


def _command_summary(tmp_path: Path, volumes: list[float], ph: list[float],
                     amounts: list[str]) -> vantrel.TitrationAnalysis:
    return vantrel.TitrationAnalysis.from_json(_command_json(tmp_path, _csv_of(volumes, ph),
                                                             amounts))


@pytest.mark.parametrize("curve, sample_ml, model_ml", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_analyze_answers_as_the_command_does(tmp_path: Path,
                                             curve: tuple[list[float], list[float]],
                                             sample_ml: float, model_ml: list[float]) -> None:
    volumes, ph = curve
    found = vantrel.analyze(volumes, ph, sample_ml=sample_ml, titrant_molar=0.1)
    assert found == _command_summary(tmp_path, volumes, ph,
                                     ["--sample-ml", str(sample_ml), "--titrant-molar", "0.1"])
    assert vantrel.analyze(volumes, ph) == _command_summary(tmp_path, volumes, ph, [])
    assert found.points == len(set(volumes))
    assert found.equivalence_ml == pytest.approx(model_ml, rel=0.01)
    if model_ml:
        assert found.analyte_molar == pytest.approx(0.1 * model_ml[0] / sample_ml, rel=0.01)
        # Only the point's volume is uncertain here: its share alone.
        volume_sd = getattr(found.methods, found.method).uncertainty_ml[0]
        assert volume_sd is not None and found.equivalence_ml[0] is not None
        assert found.analyte_molar_uncertainty == pytest.approx(
            found.analyte_molar * volume_sd / found.equivalence_ml[0], rel=0.01)
    else:
        assert found.analyte_molar is None
        assert found.analyte_molar_uncertainty is None


def test_analyze_without_amounts_gives_no_concentration() -> None:
    volumes, ph = CASES[0][1]
    found = vantrel.analyze(volumes, ph)
    assert found.analyte_molar is None
    assert len(found.equivalence_ml) == 1
    half = found.half_equivalence_ph[0]
    assert half is not None and math.isclose(half, 4.76, abs_tol=0.05)


@pytest.mark.parametrize("volumes, ph, options, words", [
    ([0.0, 1.0], [3.0], {}, "2 volumes and 1 pH readings"),
    ([0.0], [3.0], {"sample_ml": -1.0}, "sample_ml -1.0: a positive number"),
    ([0.0], [3.0], {"titrant_molar": math.nan}, "titrant_molar nan: a positive number"),
])
def test_analyze_refuses_what_is_no_titration(volumes: list[float], ph: list[float],
                                              options: dict[str, float], words: str) -> None:
    with pytest.raises(ValueError, match=words):
        vantrel.analyze(volumes, ph, **options)


def _as_json(value: Any) -> Any:
    """A summary back as the JSON it was read from: tuples as lists, and a
    run's name and the runs of a file only where the JSON has them."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        fields = {field.name: getattr(value, field.name) for field in dataclasses.fields(value)}
        return {name: _as_json(field) for name, field in fields.items()
                if name not in ("name", "runs") or field not in (None, ())}
    if isinstance(value, tuple):
        return [_as_json(item) for item in value]
    return value


def _runs_csv(*curves: tuple[list[float], list[float]]) -> str:
    """One file of several runs, as a classroom logger exports them."""
    longest = max(len(volumes) for volumes, _ in curves)
    header = ",".join(f"Run {n}: Volume (mL),Run {n}: pH" for n in range(1, len(curves) + 1))
    rows = [",".join(f"{volumes[i]!r},{ph[i]!r}" if i < len(volumes) else ","
                     for volumes, ph in curves) for i in range(longest)]
    return header + "\n" + "".join(row + "\n" for row in rows)


# A curve no acid gives: the Gran plots find no point on it, nor, with
# them, a pH at the point or halfway to it.
NO_ACID = ([0.1 * i for i in range(201)], [round(7 + 5 * math.tanh(2 * (0.1 * i - 10)), 3)
                                           for i in range(201)])


def test_analyze_at_a_temperature_answers_as_the_command_does(tmp_path: Path) -> None:
    """A titration at 20 °C: told so, Python answers as the command does
    for the file's temperature column and for --celsius alike."""
    volumes, ph = readings([4.76], 25.0, 0.0, 2.0, 40.0, noise=0.01)
    found = vantrel.analyze(volumes, ph, sample_ml=25.0, titrant_molar=0.1, celsius=20.0)
    with_column = "ml,ph,celsius\n" + "".join(f"{ml!r},{value!r},20\n" for ml, value in zip(volumes, ph))
    amounts = ["--sample-ml", "25.0", "--titrant-molar", "0.1"]
    assert found == vantrel.TitrationAnalysis.from_json(_command_json(tmp_path, with_column, amounts))
    told = _command_json(tmp_path, _csv_of(volumes, ph), [*amounts, "--celsius", "20"])
    assert found == vantrel.TitrationAnalysis.from_json(told)
    with pytest.raises(ValueError, match="celsius"):
        vantrel.analyze(volumes, ph, celsius=150.0)


@pytest.mark.parametrize("csv_text, options", [
    (_csv_of(*CASES[0][1]), ["--sample-ml", "25", "--titrant-molar", "0.1"]),
    (_csv_of(*CASES[4][1]), ["--sample-ml", "10", "--titrant-molar", "0.1", "--protons", "2",
                             "--use-point", "2-1", "--method", "all"]),
    (_csv_of(*CASES[5][1]), []),
    (_csv_of(*NO_ACID), ["--method", "gran"]),
    (_runs_csv(CASES[0][1], CASES[3][1]), ["--sample-ml", "25", "--titrant-molar", "0.1"]),
], ids=["weak acid", "diprotic acid, its second point", "still buffer", "no acid, Gran plots",
        "two runs"])
def test_the_summary_carries_every_key_of_the_command(tmp_path: Path, csv_text: str,
                                                      options: list[str]) -> None:
    shown = _command_json(tmp_path, csv_text, options)
    assert _as_json(vantrel.TitrationAnalysis.from_json(shown)) == json.loads(shown)


def test_the_summary_keeps_what_was_not_computed_as_none(tmp_path: Path) -> None:
    found = vantrel.TitrationAnalysis.from_json(
        _command_json(tmp_path, _csv_of(*NO_ACID), ["--method", "gran"]))
    assert found.method == "gran"
    assert found.equivalence_ml == (None,) and found.equivalence_ph == (None,)
    assert found.methods.gran.equivalence_ml == (None,)
    derivative_ml = found.methods.derivative.equivalence_ml[0]
    assert derivative_ml is not None and math.isclose(derivative_ml, 10.0, abs_tol=0.1)


def test_the_summary_of_a_file_of_runs_holds_each_run(tmp_path: Path) -> None:
    found = vantrel.TitrationAnalysis.from_json(
        _command_json(tmp_path, _runs_csv(CASES[0][1], CASES[3][1]), []))
    assert [run.name for run in found.runs] == ["Run 1", "Run 2"]
    assert found.name is None and dataclasses.replace(found.runs[0], name=None) == \
        dataclasses.replace(found, runs=())
    assert [run.equivalence_ml for run in found.runs] == [
        pytest.approx([25.0], rel=0.01), pytest.approx([50.0], rel=0.01)]
    assert [run.direction for run in found.runs] == ["rising", "rising"]
