#!/usr/bin/env python3
"""Reads the EFI stub's static data from its link check (linked at 0, as the loader is)
through the build's elf_symbols, and checks the records and the thunk's tables byte by
byte: the assembly lays them out by hand, so no compiler checks them.

    check_stub_data.py STUB_ELF ELF_SYMBOLS
"""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/host
from symbols import read_symbols


def main(path, tool):
    elf = open(path, "rb").read()
    syms = read_symbols(tool, path, "efi32_config_record", "efi64_thunk", "efi64_config_record",
                        "efi_call", "efi_entry_config", "efi_thunk_gdt", "efi32_fw_gdtr",
                        "efi_read_chunk_size")
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: {got!r}, expected {want!r}")

    def data(name, n, at=0):
        return elf[syms[name][2] + at:syms[name][2] + at + n]

    for record, entry, is64 in (("efi32_config_record", "efi64_thunk", 0),
                                ("efi64_config_record", "efi_call", 1)):
        expect(f"{record} size", syms[record][1], 97)
        expect(f"{record} fields before call", data(record, 88), bytes(88))
        call, = struct.unpack("<Q", data(record, 8, 88))
        expect(f"{record} call (distance from the loader's start)", call, syms[entry][0])
        expect(f"{record} is64", data(record, 1, 96)[0], is64)
    expect("efi_entry_config", data("efi_entry_config", 8), bytes(8))
    expect("efi_thunk_gdt", struct.unpack("<HIH5Q", data("efi_thunk_gdt", 48)),
           (0x30, 0, 0, 0, 0x00AF9A000000FFFF, 0x00CF92000000FFFF, 0x0080890000000000, 0))
    expect("efi32_fw_gdtr", data("efi32_fw_gdtr", 10), bytes(10))
    expect("efi_read_chunk_size", struct.unpack("<Q", data("efi_read_chunk_size", 8))[0],
           0x100000)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
