#!/usr/bin/env python3
"""Reads a queue segment file on its own (mmap, struct) and checks a committed call.

usage: check_segment.py <segment file> <slot size> <slot count> <slot> <payload as hex>

The layout (little-endian): writer state u8, reader state u8, 2 reserved bytes, reader
heartbeat u32, writer heartbeat u32, slot size i32, slot count i32, then the slots, slot i at
20 + i * (slot size + 12): full u8, 3 reserved, index i32, used bytes i32, payload.
"""
import mmap
import os
import struct
import sys


def main():
    path, slot_size, slot_count, slot, payload = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), bytes.fromhex(sys.argv[5])
    problems = []
    expected_length = 20 + (slot_size + 12) * slot_count
    if os.path.getsize(path) < expected_length:
        problems.append(f"file of {os.path.getsize(path)} bytes, expected at least {expected_length}")
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        writer_state, reader_state = m[0], m[1]
        _reader_beat, _writer_beat, size, count = struct.unpack_from("<IIii", m, 4)
        if (writer_state, reader_state) != (1, 1):
            problems.append(f"states {writer_state},{reader_state}, expected 1,1")
        if (size, count) != (slot_size, slot_count):
            problems.append(f"geometry {size}x{count}, expected {slot_size}x{slot_count}")
        base = 20 + slot * (slot_size + 12)
        full = m[base]
        index, used = struct.unpack_from("<ii", m, base + 4)
        if full != 1:
            problems.append(f"slot {slot} full={full}")
        if index != slot:
            problems.append(f"slot {slot} carries index {index}")
        if used != len(payload):
            problems.append(f"slot {slot} used {used}, expected {len(payload)}")
        found = bytes(m[base + 12: base + 12 + max(used, 0)])
        if found != payload:
            problems.append(f"payload {found.hex()} != {payload.hex()}")
        # The payload itself: key length, key, then the arguments.
        (key_length,) = struct.unpack_from("<I", found, 0)
        key = found[4:4 + key_length].decode("ascii", "replace")
        print(f"key {key!r} ({key_length} bytes), {used - 4 - key_length} bytes of arguments")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
