#!/usr/bin/env python3
"""Runs the built setup program's entry on an emulated real-mode processor (Unicorn) and
checks the stack it chooses, the segments, the zero-filled data and the signature check,
also with the setup loaded short; and runs on through the main sequence, with a stand-in
BIOS, along the paths that print the most (a video mode error, the processor refusals,
the video menu's mode list) to check that the stack keeps out of the zero-filled data.

    entry_test.py SETUP_BIN SETUP_ELF ELF_SYMBOLS

ELF_SYMBOLS is the build's tool that reads symbols from SETUP_ELF.

Exit codes: 0 pass, 1 fail, 77 skip (no Unicorn).
"""

import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/host
from symbols import symbol_values

try:
    from unicorn import (UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_INSN, UC_HOOK_INTR,
                         UC_HOOK_MEM_WRITE, UC_MODE_16, Uc)
    from unicorn import x86_const as x
except ImportError:
    print("SKIP: python3-unicorn is not installed")
    sys.exit(77)

SEGMENT = 0x1000  # the setup segment
BASE = SEGMENT * 16
STALE = 0xAA      # what memory holds before the entry runs
CAN_USE_HEAP = 0x80


# What the stand-in processor reports through CPUID: family 6 with the features and long
# mode that the setup's CPU check asks for.
CPUID = {0: (1, 0, 0, 0), 1: (0x600, 0, 0, 0x07008169),
         0x80000000: (0x80000001, 0, 0, 0), 0x80000001: (0, 0, 0, 1 << 29)}
# Processors the setup refuses: one without long mode, one without PAE and SSE2.
CPUID_NO_LM = {**CPUID, 0x80000001: (0, 0, 0, 0)}
CPUID_NO_PAE_SSE2 = {**CPUID, 1: (0x600, 0, 0, 0x07008169 & ~(1 << 6 | 1 << 26))}
MENU_PROMPT = ("Press <ENTER> to see video modes available, <SPACE> to continue, "
               "or wait 30 sec\r\n")
CPU_REFUSAL = "Unable to boot - please use a kernel appropriate for your CPU.\r\n"


class Entry:
    """One run of setup_entry from the header's jump with the first `loaded` bytes of the
    image in memory (all by default), until setup_main or a halt; with `whole_run`, on
    through the main sequence on the processor `cpuid` until a halt or until the setup
    waits for a key when all of `typed` has been typed. Each string of `typed` is typed
    when a wait for a key reads the clock with nothing waiting."""

    def __init__(self, image, syms, ss, sp, loadflags=0, heap_end_ptr=0, loaded=None,
                 whole_run=False, vid_mode=None, cpuid=CPUID, typed=()):
        self.syms = syms
        self.screen = ""
        self.ports = []
        self.reached_main = False
        self.whole_run = whole_run
        self.cpuid_table = cpuid
        self.to_type = list(typed)
        self.keys = ""          # typed and not read yet
        self.waits_for_key = False
        self.strays = []        # code run outside what the boot loader loaded
        self.unexpected = []    # interrupts the stand-in BIOS does not offer
        self.stack_writes = []  # stack bytes written into the zero-filled data
        self.stack_low = None   # the lowest address the stack was written at
        mu = self.mu = Uc(UC_ARCH_X86, UC_MODE_16)
        mu.mem_map(0, 0x110000)
        mu.mem_write(0, bytes([STALE]) * 0x110000)
        setup = bytearray(image[:loaded])
        setup[0x211] = loadflags
        struct.pack_into("<H", setup, 0x224, heap_end_ptr)
        if vid_mode is not None:
            struct.pack_into("<H", setup, 0x1FA, vid_mode)
        mu.mem_write(BASE, bytes(setup))
        # The boot loader's state: CS as after its far jump to 0x1020:0000, its own stack,
        # upper half of ESP and the direction flag as it left them.
        mu.reg_write(x.UC_X86_REG_DS, SEGMENT)
        mu.reg_write(x.UC_X86_REG_ES, 0x5000)
        mu.reg_write(x.UC_X86_REG_SS, ss)
        mu.reg_write(x.UC_X86_REG_ESP, 0x12340000 | sp)
        mu.reg_write(x.UC_X86_REG_EFLAGS, 0x402)  # DF set, IF clear
        mu.reg_write(x.UC_X86_REG_CS, SEGMENT + 0x20)
        mu.hook_add(UC_HOOK_INTR, self.interrupt)
        mu.hook_add(UC_HOOK_INSN, self.port_out, None, 1, 0, x.UC_X86_INS_OUT)
        mu.hook_add(UC_HOOK_INSN, self.port_in, None, 1, 0, x.UC_X86_INS_IN)
        mu.hook_add(UC_HOOK_INSN, self.cpuid, None, 1, 0, x.UC_X86_INS_CPUID)
        code = BASE + syms["setup_entry"]
        mu.hook_add(UC_HOOK_CODE, self.stray, None, 0, code - 1)
        mu.hook_add(UC_HOOK_CODE, self.stray, None, BASE + len(setup), 0x10FFFF)
        mu.hook_add(UC_HOOK_MEM_WRITE, self.write, None, BASE, BASE + 0xFFFF)
        if not self.whole_run:
            main = BASE + syms["setup_main"]
            mu.hook_add(UC_HOOK_CODE, self.at_main, None, main, main)
        mu.emu_start(code, 0x110000, count=5_000_000)

    def interrupt(self, mu, number, _):
        ah = mu.reg_read(x.UC_X86_REG_EAX) >> 8 & 0xFF
        if number == 0x10 and ah == 0x0E:
            self.screen += chr(mu.reg_read(x.UC_X86_REG_EAX) & 0xFF)
        elif number == 0x16 and ah in (0x00, 0x01) and self.whole_run:
            self.keyboard(mu, ah)
        elif number == 0x1A and ah == 0x02 and self.whole_run:
            if not self.keys and self.to_type:
                self.keys = self.to_type.pop(0)
        elif not self.whole_run and number != 0x10:
            self.unexpected.append(number)
            mu.emu_stop()
        # Anything else is a service this BIOS lacks: registers and carry stay as set.

    def keyboard(self, mu, ah):
        """Reads (AH 0) or polls (AH 1, ZF set for none) a key, or ends the run when the
        setup waits for one that will never come."""
        if not self.keys and not self.to_type:
            self.waits_for_key = True
            mu.emu_stop()
            return
        flags = mu.reg_read(x.UC_X86_REG_EFLAGS) & ~0x40
        if not self.keys:
            mu.reg_write(x.UC_X86_REG_EFLAGS, flags | 0x40)
            return
        mu.reg_write(x.UC_X86_REG_EFLAGS, flags)
        mu.reg_write(x.UC_X86_REG_EAX, ord(self.keys[0]))
        if ah == 0x00:
            self.keys = self.keys[1:]

    def port_out(self, mu, port, size, value, _):
        self.ports.append(port)

    def port_in(self, mu, port, size, _):
        return 0

    def cpuid(self, mu, _):
        leaf = mu.reg_read(x.UC_X86_REG_EAX)
        for reg, value in zip((x.UC_X86_REG_EAX, x.UC_X86_REG_EBX, x.UC_X86_REG_ECX,
                               x.UC_X86_REG_EDX), self.cpuid_table.get(leaf, (0, 0, 0, 0))):
            mu.reg_write(reg, value)
        return True  # instead of the emulator's own

    def stray(self, mu, address, size, _):
        self.strays.append(address)
        mu.emu_stop()

    def write(self, mu, access, address, size, value, _):
        stack = mu.reg_read(x.UC_X86_REG_SS) * 16 + (mu.reg_read(x.UC_X86_REG_ESP) & 0xFFFF)
        if address < stack:
            return
        if self.stack_low is None or address < self.stack_low:
            self.stack_low = address
        if BASE + self.syms["setup_bss"] <= address < BASE + self.syms["_end"]:
            self.stack_writes.append(address - BASE)

    def at_main(self, mu, address, size, _):
        self.reached_main = True
        mu.emu_stop()

    def reg(self, r):
        return self.mu.reg_read(r)

    def memory(self, start, end):
        return bytes(self.mu.mem_read(BASE + start, end - start))

    def where(self):
        return "%04x:%04x" % (self.reg(x.UC_X86_REG_CS), self.reg(x.UC_X86_REG_EIP))

    def halted(self):
        at = self.reg(x.UC_X86_REG_CS) * 16 + self.reg(x.UC_X86_REG_EIP) - 1
        return self.mu.mem_read(at, 1) == b"\xf4"


def main(argv):
    image = Path(argv[1]).read_bytes()
    syms = symbol_values(argv[3], argv[2], "setup_entry", "setup_main", "setup_bss", "_end",
                         "early_serial_port")
    end = syms["_end"]
    problems = []
    checked = []

    # (what, SS, SP, loadflags, heap_end_ptr, expected ESP)
    cases = [
        ("SS = DS: the boot loader's SP", SEGMENT, 0xFFF2, CAN_USE_HEAP, 0x4000, 0xFFF0),
        ("SS = DS with SP 0", SEGMENT, 0x0000, 0, 0, 0xFFFC),
        ("heap_end_ptr 0xfe00 + 512 wraps to 0", 0x7000, 0x1000, CAN_USE_HEAP, 0xFE00, 0xFFFC),
        ("heap_end_ptr 0xff00 + 512 overflows", 0x7000, 0x1000, CAN_USE_HEAP, 0xFF00, 0xFFFC),
        ("512 above the heap, aligned down", 0x7000, 0x1000, CAN_USE_HEAP, 0x9003, 0x9200),
        ("no heap flag: 512 above the image", 0x7000, 0x1000, 0, 0x9000, (end + 0x200) & ~3),
    ]
    for what, ss, sp, flags, heap, esp in cases:
        checked.append(what)
        e = Entry(image, syms, ss, sp, flags, heap)
        got = (e.reg(x.UC_X86_REG_SS), e.reg(x.UC_X86_REG_ESP), e.reg(x.UC_X86_REG_CS),
               e.reg(x.UC_X86_REG_ES))
        if not e.reached_main:
            problems.append("%s: setup_main not reached (stopped at %s)" % (what, e.where()))
            continue
        # setup_main is entered by a 32-bit call: the return address lies on the stack.
        if got != (SEGMENT, esp - 4, SEGMENT, SEGMENT):
            problems.append("%s: SS %04x ESP %08x CS %04x ES %04x, want ESP %08x"
                            % ((what,) + got + (esp - 4,)))
        flags_now = e.reg(x.UC_X86_REG_EFLAGS)
        if not flags_now & 0x200 or flags_now & 0x400:
            problems.append("%s: EFLAGS %08x: IF not set or DF not clear" % (what, flags_now))
        if e.memory(syms["setup_bss"], end) != bytes(end - syms["setup_bss"]):
            problems.append("%s: the zero-filled data is not all zero" % what)
        if e.memory(end, end + 16) != bytes([STALE]) * 16:
            problems.append("%s: the clear went past the end of the image" % what)

    # Loaded short: the message on the screen only, then a halt, nothing cleared, and no
    # instruction run from the sectors that were not loaded. The signature lies in the last
    # setup sector; the report must lie in the first.
    setup_sects = (len(image) + 32 + 511) // 512 - 1
    for sects in (1, setup_sects - 1):
        what = "%d of %d setup sectors loaded" % (sects, setup_sects)
        checked.append(what)
        e = Entry(image, syms, SEGMENT, 0xFFF0, CAN_USE_HEAP, 0xFE00, loaded=(sects + 1) * 512)
        if e.strays:
            problems.append("%s: ran code at linear %05x, which was not loaded"
                            % (what, e.strays[0]))
        if e.reached_main:
            problems.append("%s: setup_main was called" % what)
        if e.screen != "\x07No setup signature found...\r\n":
            problems.append("%s: the screen shows %r" % (what, e.screen))
        if e.ports or e.unexpected:
            problems.append("%s: port writes %s (a stale serial port?), interrupts %s"
                            % (what, e.ports, e.unexpected))
        stale = e.memory(syms["setup_bss"], syms["early_serial_port"])
        if stale != bytes([STALE]) * len(stale):
            problems.append("%s: the zero-filled data was cleared" % what)
        if not e.halted():
            problems.append("%s: stopped at %s, not after a halt" % (what, e.where()))

    # The boot loader's stack elsewhere and no heap: the setup's stack is the 512 bytes
    # above the image. Along the paths that print the most the stack must not reach down
    # into the zero-filled data. (what, vid_mode, processor, keys typed, the screen's end,
    # whether it ends in a halt)
    mode_list = ("Mode: Resolution:  Type: \r\n0 F00   80x25      CGA/MDA/HGC\r\n"
                 "Enter a video mode or \"scan\" to scan for additional modes: ")
    deep = [
        ("a vid_mode error", 0x1234, CPUID, (),
         "Undefined video mode number: 1234\r\n" + MENU_PROMPT, False),
        ("the refusal of a processor without long mode", None, CPUID_NO_LM, (),
         "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\r\n"
         + CPU_REFUSAL, True),
        ("the refusal of a processor without PAE and SSE2", None, CPUID_NO_PAE_SSE2, (),
         "This kernel requires the following features not present on the CPU:\r\n"
         "pae sse2 \r\n" + CPU_REFUSAL, True),
        ("the video menu's mode list", 0xFFFD, CPUID, ("\r",), MENU_PROMPT + mode_list,
         False),
    ]
    for path, vid_mode, cpuid, typed, screen, halts in deep:
        what = "SS != DS without heap, through " + path
        checked.append(what)
        e = Entry(image, syms, 0x7000, 0x1000, 0, 0, whole_run=True, vid_mode=vid_mode,
                  cpuid=cpuid, typed=typed)
        ended = e.halted() if halts else e.waits_for_key
        if not ended or e.strays:
            problems.append("%s: stopped at %s, not %s; the screen shows %r"
                            % (what, e.where(), "after a halt" if halts else "at a key wait",
                               e.screen[-200:]))
        elif not e.screen.endswith(screen):
            problems.append("%s: the screen ends with %r" % (what, e.screen[-200:]))
        if e.stack_writes:
            problems.append("%s: the stack wrote %d bytes of the zero-filled data, from %04x "
                            "up (the image ends at %04x)"
                            % (what, len(e.stack_writes), min(e.stack_writes), end))
        elif e.stack_low is not None:
            print("deepest stack through %s: %d of 512 bytes"
                  % (path, BASE + end + 0x200 - e.stack_low))

    failed = {p.split(":")[0] for p in problems}
    for p in problems:
        print("FAIL " + p)
    print("%d passed, %d failed" % (len(checked) - len(failed), len(failed)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
