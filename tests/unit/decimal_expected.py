#!/usr/bin/env python3
"""Expected conversions for decimal_test.cpp, in exact rational arithmetic.

The conversion's steps are emulated one by one: M as an exact integer, the
power-of-ten factors as the 64-bit-significand numbers nearest to them, each
product or quotient rounded to the nearest such number (ties to even, with the
extended exponent range and its subnormals), then the nearest double. Printed
as rows for the test's table, together with the correctly rounded double for
comparison. Run: python3 tests/unit/decimal_expected.py [--search | --factors]
"""
import itertools
import random
import struct
import sys
from fractions import Fraction

INF = float("inf")


def round_to_grid(x, significand_bits, min_exponent, max_exponent):
    """Nearest binary floating-point number to the Fraction x, ties to even;
    None stands for an overflow to infinity."""
    if x == 0:
        return Fraction(0)
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    e = max(e, min_exponent)
    quantum = Fraction(2) ** (e - significand_bits + 1)
    n, rest = divmod(a, quantum)
    if rest * 2 > quantum or (rest * 2 == quantum and n % 2 == 1):
        n += 1
    if n * quantum >= Fraction(2) ** (max_exponent + 1):
        return None
    return sign * n * quantum


def nearest_extended(x):
    return round_to_grid(x, 64, -16382, 16383)


def nearest_double(x):
    return round_to_grid(x, 53, -1022, 1023)


def double_bits(value, negative):
    if value is None:
        f = -INF if negative else INF
    else:
        f = float(value)  # exact: value is a double already
        if negative:
            f = -f
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def wrap32(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


def parse(text):
    """(negative, M, E) of an accepted text, or None."""
    pos = 0
    while pos < len(text) and text[pos] == " ":
        pos += 1
    negative = False
    if pos < len(text) and text[pos] in "+-":
        negative = text[pos] == "-"
        pos += 1
    if pos == len(text):
        return None
    digits, fraction_digits = "", 0
    while pos < len(text) and text[pos].isdigit():
        digits += text[pos]
        pos += 1
    if pos < len(text) and text[pos] == ".":
        pos += 1
        while pos < len(text) and text[pos].isdigit():
            digits += text[pos]
            fraction_digits += 1
            pos += 1
    exponent = 0
    if pos < len(text) and text[pos] in "Ee":
        pos += 1
        exponent_negative = False
        if pos < len(text) and text[pos] in "+-":
            exponent_negative = text[pos] == "-"
            pos += 1
        if pos == len(text) or not text[pos].isdigit():
            return None
        while pos < len(text) and text[pos].isdigit():
            exponent = wrap32(exponent * 10 + int(text[pos]))
            pos += 1
        if exponent_negative:
            exponent = wrap32(-exponent)
    if pos != len(text):
        return None
    m = int(digits) if digits else 0
    assert m < 2**64, "M must be exact"
    return negative, m, wrap32(exponent - fraction_digits)


PERTURBED = {}  # power -> factor used in place of the nearest one


def factor(k):
    if k in PERTURBED:
        return PERTURBED[k]
    return nearest_extended(Fraction(10) ** k)


def scale(m, e):
    value = Fraction(m)
    if e == 0:
        return value
    if e >= 5120:
        return None
    if e <= -5120:
        return Fraction(0)
    a = abs(e)
    factors = [factor(a % 32)]
    if (a // 32) % 16 != 0:
        factors.append(factor(32 * ((a // 32) % 16)))
    if a >= 512:
        factors.append(factor(512 * (a // 512)))
    for f in factors:
        value = nearest_extended(value * f if e > 0 else value / f)
        if value is None:
            return None
    return value


def by_the_steps(text):
    negative, m, e = parse(text)
    scaled = scale(m, e)
    return double_bits(None if scaled is None else nearest_double(scaled), negative)


def correctly_rounded(text):
    negative, m, e = parse(text)
    if m == 0 or abs(e) > 6000:  # far beyond both ranges: zero or infinity
        exact = Fraction(0) if m == 0 or e < 0 else None
        return double_bits(exact, negative)
    return double_bits(nearest_double(Fraction(m) * Fraction(10) ** e), negative)


CASES = [
    "1E308", "1.7976931348623157E308", "1.7976931348623158E308", "1.8E308", "1E309",
    "1E4931", "1E4932", "-1E4933", "1E5119", "0E5119", "-0E4931", "1E5120", "0E5120", "-0E5120",
    "0E-5120", "1E-307",
    "2.2250738585072014E-308", "2.2250738585072011E-308", "4.9406564584124654E-324",
    "2.4703282292062328E-324", "2.4703282292062327E-324", "1E-400", "1E-4950",
    "1E-5119", "-1E-5119", "1E-5120", "9007199254740993", "9007199254740995",
    "9007199254740993.0", "4503599627370496.5", "4503599627370497.5", "0.1",
    "123456789012345678E-25", "1E4294967297", "1E4294967296", "1.5E4294967297",
    "1E2147483648", "1E-4294967295", "0.1E-2147483648", "1E-2147483649",
    # every text of up to five characters whose steps miss the nearest double
    # (found with --search)
    "1E126", "2E126", "4E126", "8E126", "37E46", "74E46", "83E25",
]


def search_short_misses():
    """Texts of up to five characters with an exponent whose steps miss the
    correctly rounded double."""
    for length in range(3, 6):
        for mantissa_length in range(1, length - 1):
            for mantissa in itertools.product("0123456789.", repeat=mantissa_length):
                mantissa = "".join(mantissa)
                if mantissa.count(".") > 1:
                    continue
                rest = length - mantissa_length - 1
                for sign in ("", "-"):
                    if rest - len(sign) < 1:
                        continue
                    for exponent in itertools.product("0123456789", repeat=rest - len(sign)):
                        text = mantissa + "E" + sign + "".join(exponent)
                        if parse(text) and by_the_steps(text) != correctly_rounded(text):
                            yield text


def ulp_of_extended(x):
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    return Fraction(2) ** (e - 63)


def search_factor_witnesses():
    """For every factor but 10^0 that can reach a double result, a text whose
    double changes when that factor is one unit in its last place off, either
    way: a table built by repeated multiplication cannot pass them all."""
    rng = random.Random(580)
    keys = list(range(1, 32)) + [32 * i for i in range(1, 16)]
    for key in keys:
        exact = factor(key)
        for delta in (1, -1):
            for _ in range(20000):
                m = rng.randrange(1, 2**64) if rng.random() < 0.8 else rng.randrange(1, 10**6)
                if key < 32:
                    e = key + 32 * rng.randrange(0, 9)
                else:
                    e = rng.randrange(0, 32) + key
                e = e if rng.random() < 0.5 else -e
                text = f"{m}E{e}"
                before = by_the_steps(text)
                if before in (0, 1 << 63, 0x7FF0000000000000, 0xFFF0000000000000):
                    continue
                PERTURBED[key] = exact + delta * ulp_of_extended(exact)
                after = by_the_steps(text)
                del PERTURBED[key]
                if after != before:
                    yield text, f"10^{key} {'+' if delta > 0 else '-'}1 ulp"
                    break


def main():
    if "--factors" in sys.argv:
        texts = list(search_factor_witnesses())
    elif "--search" in sys.argv:
        texts = list(search_short_misses())
    else:
        texts = CASES
    for text in texts:
        text, why = text if isinstance(text, tuple) else (text, "")
        steps, nearest = by_the_steps(text), correctly_rounded(text)
        notes = ([why] if why else []) + ([] if steps == nearest else [f"nearest double: 0x{nearest:016X}"])
        note = f"  // {'; '.join(notes)}" if notes else ""
        print(f'    {{"{text}", 0x{steps:016X}}},{note}')


if __name__ == "__main__":
    main()
