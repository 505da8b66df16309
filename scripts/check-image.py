#!/usr/bin/python3
"""Reads a finished boot image with an independent PE reader and checks the relations
between its headers, its setup header and its file layout. Exits non-zero on the first
broken relation, naming it."""

import re
import struct
import sys
import zlib

import pefile

SECTOR = 512


def fail(msg):
    sys.exit(f"check-image: {sys.argv[1]}: {msg}")


def u8(d, o):
    return d[o]


def u16(d, o):
    return struct.unpack_from("<H", d, o)[0]


def u32(d, o):
    return struct.unpack_from("<I", d, o)[0]


def expect(what, got, want):
    if got != want:
        fail(f"{what} is {got:#x}, expected {want:#x}")


def main():
    data = open(sys.argv[1], "rb").read()
    size = len(data)

    # The whole file through the CRC register, trailer included, ends at 0.
    expect("CRC-32 over the whole file", zlib.crc32(data), 0xFFFFFFFF)

    expect("byte 0x1ef (sentinel)", u8(data, 0x1EF), 0xFF)
    expect("byte 0x1f0", u8(data, 0x1F0), 0xFF)
    expect("boot_flag", u16(data, 0x1FE), 0xAA55)
    if data[0x202:0x206] != b"HdrS":
        fail("setup header magic HdrS missing")
    expect("jump", u16(data, 0x200), 0x66EB)

    setup_sects = u8(data, 0x1F1)
    syssize = u32(data, 0x1F4)
    payload_offset = u32(data, 0x248)
    payload_length = u32(data, 0x24C)
    init_size = u32(data, 0x260)
    pm_start = (setup_sects + 1) * SECTOR
    expect("(setup_sects + 1) x 512 + syssize x 16", pm_start + syssize * 16, size)

    p = pm_start + payload_offset
    if data[p:p + 3] != b"\x1f\x8b\x08":
        fail(f"no gzip member at payload_offset ({p:#x})")
    code = p + payload_length
    pad = (-code) % 16
    if data[code:code + pad] != bytes(pad):
        fail("the bytes between the payload and the loader's code are not zero")

    kv = u16(data, 0x20E) + 0x200
    text = data[kv:data.index(b"\0", kv)].decode("ascii")
    if not re.fullmatch(r"\d+\.\d+\.\d+ \(\S+@\S+\) #\S+ "
                        r"[A-Z][a-z]{2} [A-Z][a-z]{2} \d{1,2} \d\d:\d\d:\d\d \S+ \d{4}", text):
        fail(f"kernel version text {text!r} is not in its form")

    pe = pefile.PE(data=data, fast_load=True)
    expect("Machine", pe.FILE_HEADER.Machine, 0x8664)
    expect("NumberOfSections", pe.FILE_HEADER.NumberOfSections, 4)
    expect("Characteristics", pe.FILE_HEADER.Characteristics, 0x0206)
    oh = pe.OPTIONAL_HEADER
    expect("Magic", oh.Magic, 0x20B)
    expect("SizeOfImage", oh.SizeOfImage, init_size)
    expect("SizeOfCode", oh.SizeOfCode, size - SECTOR)
    expect("SizeOfUninitializedData", oh.SizeOfUninitializedData, init_size - size)
    expect("AddressOfEntryPoint", oh.AddressOfEntryPoint, pm_start + 0x210)
    expect("SectionAlignment", oh.SectionAlignment, 0x200000)
    expect("FileAlignment", oh.FileAlignment, 0x20)
    expect("SizeOfHeaders", oh.SizeOfHeaders, SECTOR)
    expect("Subsystem", oh.Subsystem, 10)
    expect("NumberOfRvaAndSizes", oh.NumberOfRvaAndSizes, 6)

    reloc = pm_start - 0x20
    want = [
        (b".setup", SECTOR, reloc - SECTOR, SECTOR, 0x60500020),
        (b".reloc", reloc, 0x20, reloc, 0x42100040),
        (b".text", pm_start, size - pm_start, pm_start, 0x60500020),
        (b".bss", size, init_size - size, 0, 0xC8000080),
    ]
    for s, (name, va, vsize, raw, flags) in zip(pe.sections, want):
        n = s.Name.rstrip(b"\0")
        if n != name:
            fail(f"section {n!r} where {name!r} belongs")
        expect(f"{name.decode()} VirtualAddress", s.VirtualAddress, va)
        expect(f"{name.decode()} VirtualSize", s.Misc_VirtualSize, vsize)
        expect(f"{name.decode()} SizeOfRawData", s.SizeOfRawData, vsize if raw else 0)
        expect(f"{name.decode()} PointerToRawData", s.PointerToRawData, raw)
        expect(f"{name.decode()} Characteristics", s.Characteristics, flags)

    # One base-relocation block that asks for nothing.
    expect(".reloc page address", u32(data, reloc), reloc + 10)
    expect(".reloc block size", u32(data, reloc + 4), 10)
    expect(".reloc entry", u16(data, reloc + 8), 0)
    if data[reloc + 10:pm_start] != bytes(22):
        fail(".reloc padding is not zero")

    print(f"check-image: {sys.argv[1]}: ok ({size} bytes, {setup_sects} setup sectors, "
          f"overhead {size - payload_length} bytes)")


main()
