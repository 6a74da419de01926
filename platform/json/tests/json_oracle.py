#!/usr/bin/env python3
"""Python's own json module as an independent judge of our JSON reader and writer.

Both directions exchange lines of the form "<hex of the JSON text> <dump>", where the dump
describes a value without JSON: N null, T true, F false, D<16 hex digits> a number (the
big-endian bytes of the double), S<hex of the bytes>; a string (U+DC80 to U+DCFF standing for
the bytes 0x80 to 0xFF that are not UTF-8), A<items>; an array,
O<hex name>:<value>...; an object (members in order, repeats kept).

  json_oracle.py check FILE       parse every text of FILE strictly (UTF-8, no NaN or
                                  Infinity) and compare it with its dump
  json_oracle.py emit SEED COUNT  print COUNT texts made by json.dumps from random values,
                                  and a fixed set of hand-written texts, with their dumps
"""

import json
import random
import struct
import sys


class Pairs(list):
    """An object's members in text order."""


def dump(value):
    if value is None:
        return "N"
    if value is True:
        return "T"
    if value is False:
        return "F"
    if isinstance(value, (int, float)):
        return "D" + struct.pack(">d", float(value)).hex()
    if isinstance(value, str):
        return "S" + raw(value).hex() + ";"
    if isinstance(value, Pairs):
        return "O" + "".join(raw(n).hex() + ":" + dump(v) for n, v in value) + ";"
    if isinstance(value, list):
        return "A" + "".join(dump(v) for v in value) + ";"
    raise TypeError(type(value))


def raw(text):
    """The bytes of a string; our writer sends a byte that is not UTF-8 as U+DC80 to U+DCFF."""
    return text.encode("utf-8", "surrogateescape")


def refuse_constant(name):
    raise ValueError("non-standard constant " + name)


def parse(data):
    return json.loads(data.decode("utf-8"), object_pairs_hook=Pairs,
                      parse_constant=refuse_constant)


def check(path):
    failures = 0
    count = 0
    with open(path, encoding="ascii") as lines:
        for number, line in enumerate(lines, 1):
            text_hex, expected = line.split()
            count += 1
            data = bytes.fromhex(text_hex)
            try:
                got = dump(parse(data))
            except Exception as error:  # noqa: BLE001 - every failure is a finding
                failures += 1
                print(f"line {number}: {data!r} does not parse: {error}")
                continue
            if got != expected:
                failures += 1
                print(f"line {number}: {data!r} reads as {got}, expected {expected}")
    print(f"{count} texts, {failures} failures")
    return 1 if failures or count == 0 else 0


def random_double(rng):
    while True:
        value = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        if value == value and value not in (float("inf"), float("-inf")):
            return value


def random_text(rng):
    chunks = []
    for _ in range(rng.randrange(0, 12)):
        kind = rng.randrange(6)
        if kind == 0:
            chunks.append(chr(rng.randrange(0, 0x20)))
        elif kind == 1:
            chunks.append(rng.choice('"\\/\b\f\n\r\t\x7f'))
        elif kind == 2:
            chunks.append(chr(rng.randrange(0x80, 0x800)))
        elif kind == 3:
            code = rng.randrange(0x800, 0x10000)
            if 0xD800 <= code <= 0xDFFF:
                code = 0xFFFD
            chunks.append(chr(code))
        elif kind == 4:
            chunks.append(chr(rng.randrange(0x10000, 0x110000)))
        else:
            chunks.append("".join(chr(rng.randrange(0x20, 0x7F)) for _ in range(5)))
    return "".join(chunks)


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return random_double(rng)
    if kind == 3:
        return rng.randrange(-2**63, 2**63)
    if kind in (4, 5):
        return random_text(rng)
    if kind == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
    members = Pairs()
    names = set()
    for _ in range(rng.randrange(0, 5)):
        name = random_text(rng)
        if name not in names:
            names.add(name)
            members.append((name, random_value(rng, depth + 1)))
    return members


def to_plain(value):
    """json.dumps wants dicts; Pairs holds unique names here, and dicts keep order."""
    if isinstance(value, Pairs):
        return {n: to_plain(v) for n, v in value}
    if isinstance(value, list):
        return [to_plain(v) for v in value]
    return value


# Texts that json.dumps would not write but that are valid JSON all the same.
HAND_WRITTEN = [
    "1E+2", "1e-2", "-0.0", "0.5e1", "1e-400", "-1e-400", "2.4703282292062328e-324",
    "123456789012345678901234567890", "9007199254740993", "0.1000000000000000055511151231257827",
    "1.7976931348623157e308", "4.9406564584124654e-324", "2.2250738585072011e-308",
    ' \t\r\n[ 1 , 2 ]\n', '"\\u00e9\\u00E9\\ud83d\\ude00\\/"', '{"":{"":[]}}',
]


def emit(seed, count):
    rng = random.Random(seed)
    lines = []
    for text in HAND_WRITTEN:
        lines.append((text.encode("utf-8"), dump(parse(text.encode("utf-8")))))
    for _ in range(count):
        value = random_value(rng)
        options = {
            "ensure_ascii": rng.random() < 0.5,
            "indent": rng.choice([None, None, 2, "\t"]),
        }
        text = json.dumps(to_plain(value), **options).encode("utf-8")
        lines.append((text, dump(parse(text))))
    for text, expected in lines:
        print(text.hex(), expected)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) == 4 and argv[1] == "emit":
        return emit(int(argv[2]), int(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
