#!/usr/bin/env python3
"""Runs the built image's 64-bit EFI entries on an emulated processor (Unicorn) with the
image above 4 GiB, each until it calls efi_main: the PE entry as firmware starts it, from
the image's sections mapped at a base above 4 GiB, and the 64-bit hand-over entry as a boot
loader starts it, from the protected-mode part loaded above 4 GiB. efi_main must be given
the loader's running start in all 64 bits, with the configuration record and the block.

    entries_test.py IMAGE LOADER_ELF ELF_SYMBOLS

LOADER_ELF is the loader the image was built from (for the symbols, which ELF_SYMBOLS, the
build's own reader, prints). Exit codes: 0 pass, 1 fail, 77 skip (no Unicorn).
"""

import re
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/host
from symbols import symbol_values

import pefile

try:
    from unicorn import UC_ARCH_X86, UC_HOOK_CODE, UC_MODE_64, Uc, UcError
    from unicorn import x86_const as x
except ImportError:
    print("SKIP: python3-unicorn is not installed")
    sys.exit(77)

PAGE = 0x1000
# Where each road puts what it hands over: above 4 GiB with both halves non-zero, so that an
# address cut to 32 bits differs from the whole. The PE base keeps the image's 2 MiB section
# alignment.
PE_BASE = 0x5_4320_0000
HANDOVER_LOADER = 0x7_6540_0000
STACK_TOP = 0x9_8760_0000
BLOCK = 0xA_1230_0000
IMAGE_HANDLE = 0x1111_2222_3333_4444
SYSTEM_TABLE = 0x5555_6666_7777_8888
RETURN = 0xB_0000_0000  # the caller's return address: the entries never return

# The boot protocol's header fields that a boot loader reads.
SETUP_SECTS = 0x1F1
CODE32_START = 0x214
INIT_SIZE = 0x260
HANDOVER_OFFSET = 0x264
HANDOVER64_BIAS = 0x200  # the 64-bit hand-over entry lies this far behind the 32-bit one

CONFIG_LAYOUT = Path(__file__).resolve().parents[3] / "boot/efi/config_layout.h"


def page_up(n):
    return (n + PAGE - 1) & ~(PAGE - 1)


def config_offsets():
    """The record's field offsets, as the entries' assembly takes them."""
    text = CONFIG_LAYOUT.read_text()
    return {m[1]: int(m[2], 0) for m in re.finditer(r"#define (EFI_CONFIG_\w+) (\w+)", text)}


class Road:
    """One entry run from its caller's registers until efi_main, with efi_make_boot_params
    (which only the PE entry calls) a stand-in that returns BLOCK."""

    def __init__(self, base, size, parts, loader, entry, regs, syms):
        self.loader = loader
        self.syms = syms
        self.at_main = None
        mu = self.mu = Uc(UC_ARCH_X86, UC_MODE_64)
        mu.mem_map(base, page_up(size))
        for at, data in parts:
            mu.mem_write(at, data)
        mu.mem_map(STACK_TOP - 0x10000, 0x10000)
        mu.mem_map(BLOCK, 0x1000)
        mu.mem_write(STACK_TOP - 8, struct.pack("<Q", RETURN))
        self.record_before = self.read(self.sym("efi64_config_record"), 0x80)
        stand_in = b"\x48\xb8" + struct.pack("<Q", BLOCK) + b"\xc3"  # movabs rax, BLOCK; ret
        mu.mem_write(self.sym("efi_make_boot_params"), stand_in)
        for reg, value in regs.items():
            mu.reg_write(reg, value)
        mu.reg_write(x.UC_X86_REG_RSP, STACK_TOP - 8)
        main = self.sym("efi_main")
        mu.hook_add(UC_HOOK_CODE, self.reach_main, None, main, main)
        try:
            mu.emu_start(entry, RETURN, count=10_000)
        except UcError as e:
            self.error = "%s at %#x" % (e, mu.reg_read(x.UC_X86_REG_RIP))
        else:
            where = mu.reg_read(x.UC_X86_REG_RIP)
            self.error = None if self.at_main else "stopped at %#x" % where

    def sym(self, name):
        return self.loader + self.syms[name]

    def read(self, at, n):
        return bytes(self.mu.mem_read(at, n))

    def reach_main(self, mu, address, size, _):
        self.at_main = {name: mu.reg_read(reg) for name, reg in
                        (("record", x.UC_X86_REG_RDI), ("block", x.UC_X86_REG_RSI),
                         ("image", x.UC_X86_REG_RDX))}
        self.record_after = self.read(self.sym("efi64_config_record"), 0x80)
        self.entry_config, = struct.unpack("<Q", self.read(self.sym("efi_entry_config"), 8))
        self.code32_start, = struct.unpack("<I", self.read(BLOCK + CODE32_START, 4))
        mu.emu_stop()


def pe_road(image, syms):
    """Firmware's load: the headers and each section at the base plus its address."""
    pe = pefile.PE(data=image)
    size = pe.OPTIONAL_HEADER.SizeOfImage
    parts = [(PE_BASE, image[:pe.OPTIONAL_HEADER.SizeOfHeaders])]
    for s in pe.sections:
        raw = image[s.PointerToRawData:s.PointerToRawData + min(s.SizeOfRawData,
                                                                 s.Misc_VirtualSize)]
        parts.append((PE_BASE + s.VirtualAddress, raw))
    text, = (s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
    loader = PE_BASE + text.VirtualAddress  # the protected-mode part, from entry32
    entry = PE_BASE + pe.OPTIONAL_HEADER.AddressOfEntryPoint
    regs = {x.UC_X86_REG_RCX: IMAGE_HANDLE, x.UC_X86_REG_RDX: SYSTEM_TABLE}
    return Road(PE_BASE, size, parts, loader, entry, regs, syms)


def handover_road(image, syms):
    """A boot loader's load: the protected-mode part alone, its init_size mapped."""
    setup_sects = image[SETUP_SECTS]
    init_size, handover = struct.unpack_from("<II", image, INIT_SIZE)
    part = image[(setup_sects + 1) * 512:]
    entry = HANDOVER_LOADER + handover + HANDOVER64_BIAS
    regs = {x.UC_X86_REG_RDI: IMAGE_HANDLE, x.UC_X86_REG_RSI: SYSTEM_TABLE,
            x.UC_X86_REG_RDX: BLOCK}
    return Road(HANDOVER_LOADER, max(init_size, len(part)), [(HANDOVER_LOADER, part)],
                HANDOVER_LOADER, entry, regs, syms)


def main(argv):
    image = Path(argv[1]).read_bytes()
    syms = symbol_values(argv[3], argv[2], "efi_main", "efi_make_boot_params",
                         "efi64_config_record", "efi_entry_config")
    cfg = config_offsets()
    problems = []
    checked = 0

    def field(record, name):
        return struct.unpack_from("<Q", record, cfg[name])[0]

    for what, run in (("the PE entry", pe_road), ("the 64-bit hand-over entry", handover_road)):
        road = run(image, syms)
        checked += 1
        if road.error:
            problems.append("%s: efi_main not reached: %s" % (what, road.error))
            continue
        call_distance = field(road.record_before, "EFI_CONFIG_CALL")
        record = road.sym("efi64_config_record")
        # (what efi_main or the record is given, got, want)
        rows = [
            ("efi_main's image", road.at_main["image"], road.loader),
            ("efi_main's record", road.at_main["record"], record),
            ("efi_main's block", road.at_main["block"], BLOCK),
            ("efi_entry_config", road.entry_config, record),
            ("the record's image handle", field(road.record_after, "EFI_CONFIG_IMAGE_HANDLE"),
             IMAGE_HANDLE),
            ("the record's system table", field(road.record_after, "EFI_CONFIG_SYSTEM_TABLE"),
             SYSTEM_TABLE),
            ("the record's call entry", field(road.record_after, "EFI_CONFIG_CALL"),
             road.loader + call_distance),
        ]
        if run is pe_road:  # the block's code32_start holds the low half
            rows.append(("the block's code32_start", road.code32_start,
                         road.loader & 0xFFFFFFFF))
        for name, got, want in rows:
            checked += 1
            if got != want:
                problems.append("%s: %s is %#x, want %#x" % (what, name, got, want))

    for p in problems:
        print("FAIL " + p)
    print("%d passed, %d failed" % (checked - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
