#!/usr/bin/python3
"""The image check must pass the built image and refuse each broken relation. Every
mutation re-seals the CRC trailer so that only the relation it breaks is wrong."""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

check, image = sys.argv[1], sys.argv[2]
pristine = open(image, "rb").read()
setup_sects = pristine[0x1F1]
pm = (setup_sects + 1) * 512


def seal(d):
    d[-4:] = struct.pack("<I", ~zlib.crc32(bytes(d[:-4])) & 0xFFFFFFFF)


def poke(fmt, off, value, reseal=True):
    def f(d):
        struct.pack_into(fmt, d, off, value)
        if reseal:
            seal(d)
    return f


cases = [
    ("a byte changed after sealing", poke("<B", pm + 0x20, pristine[pm + 0x20] ^ 1, False),
     "CRC-32"),
    ("sentinel cleared", poke("<B", 0x1EF, 0), "sentinel"),
    ("syssize one unit short", poke("<I", 0x1F4, struct.unpack_from("<I", pristine, 0x1F4)[0] - 1),
     "syssize"),
    ("payload_offset off the gzip member", poke("<I", 0x248, 0x3B8), "gzip member"),
    ("SizeOfImage not init_size", poke("<I", 0x9A + 0x38, 0x1000), "SizeOfImage"),
    ("entry point elsewhere", poke("<I", 0x9A + 0x10, pm + 0x200), "AddressOfEntryPoint"),
    (".reloc asking for a fix-up", poke("<H", pm - 24, 0xA000), ".reloc entry"),
    ("version text out of form", poke("<B", 0x200 + struct.unpack_from("<H", pristine, 0x20E)[0], 0x41),
     "kernel version"),
]

failures = 0


def run(data):
    with tempfile.NamedTemporaryFile(suffix=".img", delete=False) as f:
        f.write(data)
    try:
        return subprocess.run([sys.executable, check, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)


r = run(pristine)
if r.returncode != 0:
    print(f"FAIL: the built image is refused: {r.stdout}{r.stderr}")
    failures += 1
for name, mutate, message in cases:
    d = bytearray(pristine)
    mutate(d)
    r = run(bytes(d))
    if r.returncode == 0 or message not in r.stderr:
        print(f"FAIL: {name}: exit {r.returncode}, {r.stdout.strip()} {r.stderr.strip()}")
        failures += 1
    else:
        print(f"ok: {name}: {r.stderr.strip()}")
sys.exit(1 if failures else 0)
