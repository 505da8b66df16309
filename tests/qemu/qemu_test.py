#!/usr/bin/env python3
"""End-to-end tests in QEMU, one CTest case each (label qemu).

    qemu_test.py --list                 names of every case
    qemu_test.py --build DIR [--have TARGET]... [--tool NAME=PATH]... CASE

Exit codes: 0 pass, 1 fail, 77 skip (what the case boots is not built yet). On failure
the serial log and QEMU's own output are printed.
"""

import argparse
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import traceback
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import efi_roads  # noqa: E402
import report  # noqa: E402
from harness import (DEBUG_EXIT_ARGS, HALTED, Failure, Machine, Run, Skip,  # noqa: E402
                     boot, find_in_order)

SKIP = 77
CASES = {}


def case(name):
    def register(fn):
        CASES[name] = fn
        return fn
    return register


class Env:
    """Where the built files are and which targets the build has."""

    def __init__(self, build, have, tools):
        self.build = Path(build)
        self.have = set(have)
        self.tools = tools

    def built(self, target, name):
        path = self.build / name
        if target not in self.have:
            raise Skip("target %s is not part of this build" % target)
        if not path.exists():
            raise Failure("target %s exists but %s was not built" % (target, path))
        return path

    @property
    def testloader(self):
        return self.build / "testloader.elf"

    @property
    def fixture(self):
        return self.build / "testloader-fixture.img"

    def image(self):
        return self.built("orvex_image", "orvex.img")

    def full_image(self):
        return self.built("orvex_full_image", "orvex-full.img")


def initrd_bytes(size=70001, seed=1):
    return random.Random(seed).randbytes(size)


# -- the test loader's road ----------------------------------------------------------------

def header(image_path):
    """The setup-header values a boot loader reads from the image file."""
    data = Path(image_path).read_bytes()[:0x268]
    u32 = lambda off: struct.unpack_from("<I", data, off)[0]  # noqa: E731
    sects = data[0x1f1] or 4
    return {"part_offset": (sects + 1) * 512, "loadflags": data[0x211],
            "version": struct.unpack_from("<H", data, 0x206)[0],
            "kernel_alignment": u32(0x230), "init_size": u32(0x260), "bytes": data}


def output_address(load, align):
    return max((load + align - 1) & ~(align - 1), 0x1000000)


def testloader_machine(env, image, options, cmdline, initrd=None, cpu=None, timeout=60):
    files = {"testloader.elf": env.testloader, "image": image}
    modules = "image"
    if initrd is not None:
        files["initrd"] = initrd
        modules += ",initrd"
    args = ["-machine", "pc", "-m", "3G", "-nic", "none", "-kernel", "testloader.elf",
            "-append", "%s -- %s" % (options, cmdline), "-initrd", modules, *DEBUG_EXIT_ARGS]
    if cpu:
        args += ["-cpu", cpu]
    return Machine(args=args, files=files, qmp=True, timeout=timeout)


TESTLOADER_LINE = re.compile(
    r"testloader: (entry32|entry64) 0x([0-9a-f]{8}) block 0x([0-9a-f]{8}) "
    r"output 0x([0-9a-f]{8})")


def testloader_line(text):
    m = find_in_order(text, [TESTLOADER_LINE])[0]
    return {"entry": m.group(1), "target": int(m.group(2), 16), "block": int(m.group(3), 16),
            "output": int(m.group(4), 16)}


def until_halted_or_refused(text):
    return HALTED in text or "testloader: error" in text or "System halted" in text


# -- the fixture image: the test loader checked on its own -----------------------------------

FIXTURE_CMDLINE = "earlyprintk=serial,ttyS0,115200 fixture \"quoted\" words"
BLOCK = 4096


def fixture_expected_block(file_header, opt, facts):
    """The block that the test loader must hand over, with the fields it fills taken
    from what the fixture saw where only their presence can be checked."""
    seen = facts["block"]
    want = bytearray(BLOCK)
    if opt.get("sentinel"):
        want[:0x268] = file_header[:0x268]
        want[0x0c0:0x0cc] = b"\xff" * 12  # stale high halves
        want[0x1eb] = 0xff                # stale keyboard byte
    else:
        want[0x1f1:0x268] = file_header[0x1f1:0x268]
    struct.pack_into("<I", want, 0x214, opt["load"])
    want[0x211] |= (0x40 if opt.get("keep_segments") else 0) | (0x02 if opt.get("kaslr") else 0)
    if opt.get("align"):
        struct.pack_into("<I", want, 0x230, opt["align"])
    for off in (0x228, 0x218):  # cmd_line_ptr, ramdisk_image: where the loader put them
        want[off:off + 4] = seen[off:off + 4]
    struct.pack_into("<I", want, 0x21c, facts["initrd_size"])
    count = seen[0x1e8]
    want[0x1e8] = count
    want[0x2d0:0x2d0 + 20 * count] = seen[0x2d0:0x2d0 + 20 * count]
    if facts["entry"] == "entry32":  # the fixture's own call through the block's stack
        want[0x1e4:0x1e8] = seen[0x1e4:0x1e8]
    return want


def e820_of(block):
    count = block[0x1e8]
    return [struct.unpack_from("<QQI", block, 0x2d0 + 20 * i) for i in range(count)]


def check_covered(e820, start, end):
    if not any(t == 1 and a <= start and end <= a + s for a, s, t in e820):
        raise Failure("no usable E820 entry covers 0x%x-0x%x: %s" % (
            start, end, ["0x%x+0x%x type %d" % e for e in e820]))


def run_fixture(env, load, entry, **opt):
    opt["load"] = load
    initrd = initrd_bytes(5000, seed=load)
    words = ["load=0x%x" % load, "entry=%d" % entry]
    words += [w for k, w in (("sentinel", "sentinel"), ("keep_segments", "keep-segments"),
                             ("kaslr", "kaslr")) if opt.get(k)]
    if opt.get("align"):
        words.append("align=0x%x" % opt["align"])
    machine = testloader_machine(env, env.fixture, " ".join(words), FIXTURE_CMDLINE, initrd)
    mode = "entry%d" % entry
    hexnum = "([0-9a-f]{8})"
    if entry == 32:
        first = re.compile("fixture: entry32 at %s esi %s cs %s ds %s ss %s eflags %s cr0 %s"
                           % ((hexnum,) * 7))
    else:
        first = re.compile("fixture: entry64 at ([0-9a-f]{16}) rsi ([0-9a-f]{16}) cr0 %s "
                           "cr3 %s cr4 %s efer %s" % ((hexnum,) * 4))
    expected = [TESTLOADER_LINE, first, re.compile("fixture: block ([0-9a-f]{8192})"),
                'fixture: cmdline "%s"' % FIXTURE_CMDLINE,
                re.compile("fixture: initrd ([0-9a-f]+)")]
    if entry == 64:
        expected.append(re.compile("fixture: top ([0-9a-f]{32})"))
    expected.append("fixture: halted")
    text, found = boot(machine, expected, until="fixture: halted")
    tl = testloader_line(text)
    regs = [int(x, 16) for x in found[1].groups()]
    block = bytes.fromhex(found[2].group(1))
    facts = {"entry": mode, "block": block, "initrd_size": len(initrd)}
    fh = header(env.fixture)
    align = opt.get("align") or fh["kernel_alignment"]
    out = output_address(load, align)

    problems = []
    def want(ok, what):
        if not ok:
            problems.append(what)
    want(tl["entry"] == mode and tl["target"] == load + (0 if entry == 32 else 0x200),
         "test loader entered %s at 0x%x" % (tl["entry"], tl["target"]))
    want(tl["output"] == out, "test loader's output 0x%x, not 0x%x" % (tl["output"], out))
    want(regs[0] == load, "entry ran at 0x%x, not 0x%x" % (regs[0], load))
    want(regs[1] == tl["block"], "block register 0x%x, not 0x%x" % (regs[1], tl["block"]))
    if entry == 32:
        cs, ds, ss, eflags, cr0 = regs[2:]
        data = 0x28 if opt.get("keep_segments") else 0x18
        want(cs == 0x10 and ds == data and ss == data,
             "selectors cs 0x%x ds 0x%x ss 0x%x" % (cs, ds, ss))
        want(not eflags & 0x200, "interrupts on at entry32")
        want(cr0 & 1 and not cr0 & 0x80000000, "cr0 0x%x: not protected mode without paging"
             % cr0)
    else:
        cr0, cr3, cr4, efer = regs[2:]
        want(cr0 & 0x80000001 == 0x80000001 and cr4 & 0x20 and efer & 0x500 == 0x500,
             "not in long mode: cr0 0x%x cr4 0x%x efer 0x%x" % (cr0, cr4, efer))
    expected_block = fixture_expected_block(fh["bytes"], opt, facts)
    for i in range(BLOCK):
        if block[i] != expected_block[i]:
            problems.append("block byte 0x%03x is 0x%02x, not 0x%02x"
                            % (i, block[i], expected_block[i]))
            break
    want(bytes.fromhex(found[4].group(1)) == initrd[:64], "initrd bytes differ")
    e820 = e820_of(block)
    want(len(e820) >= 2, "only %d E820 entries" % len(e820))
    try:
        check_covered(e820, load, out + fh["init_size"])
    except Failure as f:
        problems.append(str(f))
    if problems:
        f = Failure("; ".join(problems))
        f.serial = text
        raise f


for _entry, _load in ((32, 0x100000), (32, 0x1200000), (32, 0x80000000),
                      (64, 0x100000), (64, 0x80000000)):
    case("fixture_entry%d_0x%x" % (_entry, _load))(
        lambda env, e=_entry, a=_load: run_fixture(env, a, e))
case("fixture_sentinel_entry32")(lambda env: run_fixture(env, 0x1000000, 32, sentinel=True))
case("fixture_sentinel_entry64")(lambda env: run_fixture(env, 0x1000000, 64, sentinel=True))
case("fixture_keep_segments")(lambda env: run_fixture(env, 0x1000000, 32, keep_segments=True))
case("fixture_align_kaslr")(
    lambda env: run_fixture(env, 0x1001000, 64, align=0x1000, kaslr=True))


@case("testloader_refuses_overlap")
def testloader_refuses_overlap(env):
    machine = testloader_machine(env, env.fixture, "load=0x6000000", "x")
    with Run(machine) as run:
        run.wait_for(lambda t: not run.running() or "error" in t, timeout=30)
        run.settle(5)
        text = run.serial()
        try:
            find_in_order(text, ["testloader: error: image's memory overlaps the test loader"])
            if run.exit_code() != (0x7e << 1) | 1:
                raise Failure("test loader did not end QEMU: " + run.describe_end())
        except Failure as f:
            f.serial = text
            raise


# -- the real image through the test loader ------------------------------------------------

REPORT_CMDLINE = "earlyprintk=serial,ttyS0,115200 orvex.test=direct root=/dev/null"


def boot_image(env, image, load, entry, options=(), cmdline=REPORT_CMDLINE, timeout=60):
    """Boots an image through the test loader and checks the kernel's report against
    what the test loader was asked to do; returns the report."""
    opts = ["load=0x%x" % load, "entry=%d" % entry, "kaslr", *options]
    initrd = initrd_bytes()
    machine = testloader_machine(env, image, " ".join(opts), cmdline, initrd, timeout=timeout)
    h = header(image)
    out = output_address(load, h["kernel_alignment"])
    loadflags = (h["loadflags"] | (0x40 if "keep-segments" in options else 0)) & ~0x02
    with Run(machine) as run:
        try:
            if not run.wait_for(until_halted_or_refused):
                raise Failure("the kernel did not halt: " + run.describe_end())
            run.require_running()
            text = run.serial()
            tl = testloader_line(text)
            if not report.loader_lines_before_report(text):
                raise Failure("the loader's four lines do not stand before the report")
            r = report.parse(text)
            problems = []
            def want(ok, what):
                if not ok:
                    problems.append(what)
            want(r.entry == out, "entry 0x%x, not the output address 0x%x" % (r.entry, out))
            want(r.boot_params == tl["block"], "boot_params 0x%x, the test loader's block "
                 "is 0x%x" % (r.boot_params, tl["block"]))
            want(r.version == h["version"], "version 0x%04x" % r.version)
            want(r.loadflags == loadflags, "loadflags 0x%02x, not 0x%02x (KASLR_FLAG clear)"
                 % (r.loadflags, loadflags))
            want(r.loader == 0, "loader 0x%02x" % r.loader)
            want(r.cmdline == cmdline, "cmdline %r" % r.cmdline)
            want(r.kbd == 0, "kbd 0x%02x" % r.kbd)
            want(r.initrd is not None and r.initrd[1:] == (len(initrd), zlib.crc32(initrd)),
                 "initrd %r, not %d bytes with crc32 0x%08x" % (r.initrd, len(initrd),
                                                                zlib.crc32(initrd)))
            if r.initrd:  # its address is QEMU's choice: page-aligned, below the limit
                want(r.initrd[0] % 4096 == 0 and 0 < r.initrd[0] < 0x80000000,
                     "initrd at 0x%x" % r.initrd[0])
            try:
                check_covered(r.e820, load, out + h["init_size"])
            except Failure as f:
                problems.append(str(f))
            if problems:
                raise Failure("; ".join(problems))
            return r
        except Failure as f:
            f.serial = run.serial()
            raise


for _entry in (32, 64):
    for _load in (0x100000, 0x1000000, 0x1200000, 0x80000000):
        case("image_entry%d_0x%x" % (_entry, _load))(
            lambda env, e=_entry, a=_load: boot_image(env, env.image(), a, e))
case("image_sentinel_entry32")(
    lambda env: boot_image(env, env.image(), 0x100000, 32, ["sentinel"]))
case("image_sentinel_entry64")(
    lambda env: boot_image(env, env.image(), 0x1200000, 64, ["sentinel"]))
case("image_keep_segments")(
    lambda env: boot_image(env, env.image(), 0x1000000, 32, ["keep-segments"]))
case("image_keep_segments_sentinel")(
    lambda env: boot_image(env, env.image(), 0x80000000, 32, ["keep-segments", "sentinel"]))


def misaligned(env, entry):
    machine = testloader_machine(env, env.image(), "load=0x1001000 align=0x1000 entry=%d"
                                 % entry, REPORT_CMDLINE)
    framed = "\n\nDestination address inappropriately aligned\n\n -- System halted"
    with Run(machine) as run:
        try:
            if not run.wait_for(lambda t: framed in t or HALTED in t or "error" in t):
                raise Failure("no refusal: " + run.describe_end())
            run.settle(0.5)
            text = run.serial()
            if framed not in text:
                raise Failure("the refusal is not framed as an error")
            find_in_order(text, [TESTLOADER_LINE, report.LOADER_LINES[0]])
            if "orvex:" in text:
                raise Failure("the kernel ran at a misaligned address")
            if not run.running():
                raise Failure("after the message: " + run.describe_end())
        except Failure as f:
            f.serial = run.serial()
            raise


case("image_misaligned_entry32")(lambda env: misaligned(env, 32))
case("image_misaligned_entry64")(lambda env: misaligned(env, 64))


def unsuitable_cpu(env, cpu, qemu="qemu-system-x86_64"):
    """A processor the loader cannot use stops in its 32-bit entry, silently."""
    image = env.image()
    load = 0x100000
    machine = testloader_machine(env, image, "load=0x%x entry=32" % load, REPORT_CMDLINE,
                                 cpu=cpu)
    machine.qemu = qemu
    with Run(machine) as run:
        try:
            if not run.wait_for(lambda t: TESTLOADER_LINE.search(t) is not None):
                raise Failure("the test loader did not start: " + run.describe_end())
            run.settle(2.0)
            text = run.serial()
            after = text.split("\n", 1)[1] if "\n" in text else ""
            if after.strip():
                raise Failure("output after the test loader's line: %r" % after[:200])
            if not run.running():
                raise Failure("instead of halting: " + run.describe_end())
            regs = run.registers()
            eip = int(regs.get("EIP", "0"), 16)
            part = Path(image).stat().st_size - header(image)["part_offset"]
            if regs.get("HLT") != "1" or not load <= eip < load + part:
                raise Failure("processor not halted in the loader: HLT=%s EIP=0x%x"
                              % (regs.get("HLT"), eip))
        except Failure as f:
            f.serial = run.serial()
            raise


case("image_no_long_mode")(lambda env: unsuitable_cpu(env, "qemu64,-lm"))
case("image_cpu_without_sse2")(lambda env: unsuitable_cpu(env, "qemu64,-sse2"))
case("image_cpu_pentium")(lambda env: unsuitable_cpu(env, "pentium", "qemu-system-i386"))


@case("image_bios_disk_notice")
def image_bios_disk_notice(env):
    """SeaBIOS boots the file as a disk: the notice, a wait for a key, then int 0x19."""
    notice = ["Use a boot loader.", "", "Remove disk and press any key to reboot..."]
    machine = Machine(args=["-m", "512", "-nic", "none",
                            "-drive", "format=raw,file=disk.img,if=ide"],
                      files={"disk.img": env.image()}, qmp=True, debugcon=True, timeout=30)
    booted = "Booting from Hard Disk..."

    def notices(lines):
        return sum(1 for i in range(len(lines) - 2) if lines[i:i + 3] == notice)

    with Run(machine) as run:
        run.wait_screen(lambda ls: notices(ls) == 1, "no boot-sector notice")
        run.settle(1.0)
        if not run.running() or notices(run.screen()) != 1:
            raise Failure("did not wait for a key: " + run.describe_end())
        if run.text("debugcon.txt").count(booted) != 1:
            raise Failure("SeaBIOS booted %d times before the key"
                          % run.text("debugcon.txt").count(booted))
        run.send_key("ret")
        run.wait_screen(lambda ls: notices(ls) == 2, "no second notice after the key")
        if run.text("debugcon.txt").count(booted) != 2:
            raise Failure("the boot sequence was not restarted")


def full_elf_crc(env):
    """The segments crc32 that the full-size kernel must report, as the build's own ELF
    reader (elf_segments_crc) takes it from the file."""
    elf = env.built("orvex_full_image", "orvex-full.elf")
    tool = env.tools.get("elf_segments_crc")
    if not tool:
        raise Failure("no --tool elf_segments_crc=PATH given")
    out = subprocess.run([tool, str(elf)], capture_output=True, text=True)
    m = re.fullmatch(r"0x([0-9a-f]{8})\n", out.stdout)
    if out.returncode != 0 or not m:
        raise Failure("elf_segments_crc ended with %d: %r %r"
                      % (out.returncode, out.stdout, out.stderr))
    return int(m.group(1), 16)


def full_size(env, entry, load):
    image = env.full_image()
    want = full_elf_crc(env)
    r = boot_image(env, image, load, entry, timeout=150)
    if r.segments_crc != want:
        raise Failure("segments crc32 0x%08x, the ELF file's is 0x%08x"
                      % (r.segments_crc, want))


for _entry in (32, 64):
    for _load in (0x100000, 0x80000000):
        case("full_entry%d_0x%x" % (_entry, _load))(
            lambda env, e=_entry, a=_load: full_size(env, e, a))


# -- the legacy road: QEMU's own boot loader on SeaBIOS runs the setup program ------------

LEGACY_CMDLINE = "earlyprintk=serial,ttyS0,115200 orvex.test=legacy root=/dev/null"
MENU_PROMPT = ("Press <ENTER> to see video modes available, <SPACE> to continue, "
               "or wait 30 sec")
MENU_ENTRY = 'Enter a video mode or "scan" to scan for additional modes: '
QEMU_LOADER = 0xb0      # type_of_loader: QEMU
SETUP_SEGMENT = 0x1000  # where QEMU's boot loader puts the setup
REFUSAL = "Unable to boot - please use a kernel appropriate for your CPU."


def legacy_machine(image, append, memory="512", cpu=None, initrd=None, qmp=False,
                   timeout=60, qemu_args=()):
    files = {"image": image}
    args = ["-m", memory, "-nic", "none", "-kernel", "image", "-append", append, *qemu_args]
    if initrd is not None:
        files["initrd"] = initrd
        args += ["-initrd", "initrd"]
    if cpu:
        args += ["-cpu", cpu]
    return Machine(args=args, files=files, qmp=qmp, timeout=timeout)


def setup_block_address(env):
    """The linear address of the setup's own boot_params under QEMU's boot loader."""
    out = subprocess.run(["nm", str(env.build / "setup.elf")], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"^([0-9a-f]+) [bB] _ZN4boot17setup_boot_paramsE$", out, re.M)
    if not m:
        raise Failure("setup.elf has no setup_boot_params")
    return SETUP_SEGMENT * 16 + int(m.group(1), 16)


def check_legacy_report(env, image, text, append, initrd, memory_k=None):
    """The report of a boot through the setup program; returns it."""
    if not report.loader_lines_before_report(text):
        raise Failure("the loader's four lines do not stand before the report")
    r = report.parse(text)
    h = header(image)
    problems = []
    def want(ok, what):
        if not ok:
            problems.append(what)
    want(r.entry == 0x1000000, "entry 0x%x" % r.entry)
    want(r.boot_params == setup_block_address(env),
         "boot_params 0x%x is not the setup's block" % r.boot_params)
    want(r.version == h["version"], "version 0x%04x" % r.version)
    want(r.loadflags & 0x81 == 0x81 and not r.loadflags & 0x02,
         "loadflags 0x%02x: LOADED_HIGH and CAN_USE_HEAP set, KASLR_FLAG clear" % r.loadflags)
    want(r.loader == QEMU_LOADER, "loader 0x%02x" % r.loader)
    want(r.cmdline == append, "cmdline %r" % r.cmdline)
    want(r.initrd is not None and r.initrd[1:] == (len(initrd), zlib.crc32(initrd)),
         "initrd %r, not %d bytes with crc32 0x%08x" % (r.initrd, len(initrd),
                                                        zlib.crc32(initrd)))
    want(len(r.e820) >= 3, "the BIOS's E820 map has %d entries" % len(r.e820))
    try:
        check_covered(r.e820, 0x100000, output_address(0x100000, h["kernel_alignment"])
                      + h["init_size"])
    except Failure as f:
        problems.append(str(f))
    # E801 counts the KiB above 1 MiB (less what the BIOS keeps at the top of low 4 GiB),
    # AH=0x88 the same capped at 63 MiB.
    want(0 < r.ext_mem_k <= 0xfc00 and r.alt_mem_k >= r.ext_mem_k,
         "mem alt_mem_k %d ext_mem_k %d" % (r.alt_mem_k, r.ext_mem_k))
    if memory_k:
        want(memory_k - 4096 <= r.alt_mem_k <= memory_k - 1024,
             "alt_mem_k %d for %d KiB of memory" % (r.alt_mem_k, memory_k))
    if problems:
        raise Failure("; ".join(problems))
    return r


def legacy_boot(env, image=None, append=LEGACY_CMDLINE, memory="512", screen=(3, 80, 25, 1),
                timeout=60, drive=None, qemu_args=(), until=None, settle=0.0):
    """Boots through QEMU's boot loader and the setup program; returns (report, text).
    `drive`, when given, runs with the Run while QEMU waits (keys, pictures); `until`,
    when given, is the predicate on the serial log that ends the wait, and the guest runs
    on `settle` seconds more."""
    image = image or env.image()
    initrd = initrd_bytes()
    machine = legacy_machine(image, append, memory, initrd=initrd, qmp=drive is not None,
                             timeout=timeout, qemu_args=qemu_args)
    memory_k = int(memory) * 1024 if memory.isdigit() else None
    with Run(machine) as run:
        try:
            if drive:
                drive(run)
            if not run.wait_for(until or (lambda t: HALTED in t or REFUSAL in t
                                          or "halted" in t)):
                raise Failure("the kernel did not halt: " + run.describe_end())
            run.settle(settle)
            run.require_running()
            text = run.serial()
            r = check_legacy_report(env, image, text, append, initrd, memory_k)
            if screen and r.screen[:4] != screen:
                raise Failure("screen mode %d cols %d lines %d isvga %d, not %r"
                              % (r.screen[:4] + (screen,)))
            return r, text
        except Failure as f:
            f.serial = run.serial()
            f.qemu = run.qemu_output()
            f.command = run.command
            raise


@case("legacy_boot")
def legacy_boot_case(env):
    _, text = legacy_boot(env)
    if "early console in setup code" in text or MENU_PROMPT in text:
        raise Failure("the setup printed a note or a menu that nobody asked for")


@case("legacy_memory_above_4g")
def legacy_memory_above_4g(env):
    r, _ = legacy_boot(env, memory="6G")
    if not any(t == 1 and a >= 1 << 32 for a, s, t in r.e820):
        raise Failure("no usable E820 entry above 4 GiB: %r" % r.e820)


@case("legacy_debug_note")
def legacy_debug_note(env):
    append = LEGACY_CMDLINE + " debug"
    _, text = legacy_boot(env, append=append)
    lines = text.split("\n")
    if lines.count("early console in setup code") != 1:
        raise Failure("the setup's debug note appears %d times"
                      % lines.count("early console in setup code"))
    find_in_order(text, ["early console in setup code", report.LOADER_LINES[0]])


@case("legacy_cmdline_escaped")
def legacy_cmdline_escaped(env):
    """A command line that holds report lines of its own, quotes and a backslash: the
    report shows it escaped inside its quotes (the reader undoes that for the comparison),
    and the log ends with the kernel's one "orvex: halted"."""
    append = LEGACY_CMDLINE + ' a\norvex: halted\nb "q" \\x41'
    _, text = legacy_boot(env, append=append, until=lambda t: "\n%s\n" % HALTED in t,
                          settle=1.0)
    lines = text.rstrip("\n").split("\n")
    if lines.count(HALTED) != 1 or lines[-1] != HALTED:
        raise Failure('%d "orvex: halted" lines, the last line is %r'
                      % (lines.count(HALTED), lines[-1]))


def divisor_latch_writes(trace):
    """(register, value) of every write to the divisor latch in a serial_write trace: the
    writes to registers 0 and 1 while line control has divisor access (bit 7) set."""
    lcr = 0
    writes = []
    for reg, val in re.findall(r"^serial_write write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)$",
                               trace, re.M):
        reg, val = int(reg, 16), int(val, 16)
        if reg == 3:
            lcr = val
        elif reg in (0, 1) and lcr & 0x80:
            writes.append((reg, val))
    return writes


# The setup, the loader and the kernel each program the UART for the rate on the line.
for _rate, _divisor in ((230400, 1), (3000000000, 12)):
    def _rate_case(env, rate=_rate, divisor=_divisor):
        with tempfile.TemporaryDirectory(prefix="orvex-trace-") as folder:
            trace = Path(folder) / "trace.txt"
            legacy_boot(env, append="earlyprintk=serial,ttyS0,%d orvex.test=legacy" % rate,
                        qemu_args=["-trace", "serial_write", "-D", str(trace)])
            writes = divisor_latch_writes(trace.read_text())
        want = [(0, divisor & 0xff), (1, divisor >> 8)] * 3
        if writes != want:
            raise Failure("rate %d: divisor latch writes %r, not %r" % (rate, writes, want))
    case("legacy_serial_rate_%d" % _rate)(_rate_case)


for _mode, _screen in (("0x0f01", (3, 80, 50, 1)), ("ext", (3, 80, 50, 1)),
                       ("0x0f07", (3, 80, 60, 1)), ("normal", (3, 80, 25, 1))):
    def _vga(env, mode=_mode, screen=_screen):
        _, text = legacy_boot(env, append=LEGACY_CMDLINE + " vga=" + mode, screen=screen)
        if MENU_PROMPT in text:
            raise Failure("vga=%s showed the menu" % mode)
    case("legacy_vga_%s" % _mode)(_vga)


def read_ppm(data):
    """(width, height, rows of RGB bytes) of a binary PPM picture."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure("screendump is not an 8-bit P6 picture")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def check_menu_picture(run, lines):
    """The monitor's picture of the menu: a 720x400 text screen whose lit character rows
    are exactly the rows that hold text."""
    run.hmp("screendump menu.ppm")
    width, height, rows = read_ppm((run.dir / "menu.ppm").read_bytes())
    if (width, height) != (720, 400):
        raise Failure("menu picture %dx%d, not the 720x400 of an 80x25 text screen"
                      % (width, height))
    lit = [any(b > 0x40 for row in rows[16 * r:16 * r + 16] for b in row) for r in range(25)]
    text = [bool(line.strip()) for line in lines]
    if lit != text:
        raise Failure("the picture's lit rows %s differ from the text rows %s"
                      % ([i for i, x in enumerate(lit) if x], [i for i, x in enumerate(text)
                                                              if x]))


@case("legacy_vga_ask_menu")
def legacy_vga_ask_menu(env):
    """vga=ask: the prompt, ENTER for the list, a key chooses 80x60, the report shows it."""
    def drive(run):
        if not run.wait_for(MENU_PROMPT, timeout=20):
            raise Failure("no menu prompt: " + run.describe_end())
        run.send_key("ret")
        if not run.wait_for(MENU_ENTRY, timeout=20):
            raise Failure("no mode list: " + run.describe_end())
        run.settle(0.2)
        lines = run.screen()
        listed = [line for line in lines if re.fullmatch(r"[0-9a-z] [0-9A-F]{3} +\d+x\d+ +\w+",
                                                         line)]
        if "Mode: Resolution:  Type:" not in lines or "6 F07   80x60      VGA" not in listed:
            raise Failure("the screen does not show the mode list:\n" + "\n".join(lines))
        if lines[lines.index(listed[-1]) + 1] != MENU_ENTRY.rstrip():
            raise Failure("the entry prompt does not follow the list")
        check_menu_picture(run, lines)
        run.send_key("6")
        run.send_key("ret")
    legacy_boot(env, append=LEGACY_CMDLINE + " vga=ask", screen=(3, 80, 60, 1), drive=drive)


@case("legacy_vga_unlisted_graphics_mode")
def legacy_vga_unlisted_graphics_mode(env):
    """vga=0x113 names BIOS mode 0x13, which no card lists and which is a graphics mode:
    it is undone and reported as undefined, the menu asks, SPACE keeps the text mode."""
    undefined = "Undefined video mode number: 113"

    def drive(run):
        if not run.wait_for(MENU_PROMPT, timeout=20):
            raise Failure("no menu prompt: " + run.describe_end())
        find_in_order(run.serial(), [undefined, MENU_PROMPT])
        run.send_key("spc")
    _, text = legacy_boot(env, append=LEGACY_CMDLINE + " vga=0x113", screen=(3, 80, 25, 1),
                          drive=drive)
    if text.split("\n").count(undefined) != 1:
        raise Failure("the number was reported %d times" % text.split("\n").count(undefined))


@case("legacy_no_long_mode")
def legacy_no_long_mode(env):
    """The setup refuses a processor without long mode on the serial console and halts."""
    machine = legacy_machine(env.image(), LEGACY_CMDLINE, cpu="qemu64,-lm", qmp=True,
                             timeout=30)
    with Run(machine) as run:
        try:
            if not run.wait_for(REFUSAL):
                raise Failure("no refusal: " + run.describe_end())
            run.settle(1.0)
            text = run.serial()
            find_in_order(text, ["This kernel requires an x86-64 CPU, but only detected an "
                                 "i686 CPU.", REFUSAL])
            if report.LOADER_LINES[0] in text or "orvex:" in text:
                raise Failure("the boot went on after the refusal")
            run.require_running()
            run.require_halted_in(SETUP_SEGMENT)
        except Failure as f:
            f.serial = run.serial()
            raise


def legacy_setup_not_loaded_whole(env, sectors):
    """An image whose header claims `sectors` setup sectors (fewer than it has), so that
    QEMU's boot loader loads only those: the signature is missing, and the setup says so
    on the screen only (the bell before the text leaves no mark there) and halts. The
    report must lie in the first setup sector for any count."""
    data = bytearray(Path(env.image()).read_bytes())
    data[0x1f1] = sectors if sectors > 0 else data[0x1f1] + sectors
    machine = Machine(args=["-m", "512", "-nic", "none", "-kernel", "image", "-append",
                            LEGACY_CMDLINE], files={"image": bytes(data)}, qmp=True,
                      timeout=30)
    with Run(machine) as run:
        run.wait_screen(lambda lines: "No setup signature found..." in lines,
                        "%d setup sectors: no signature message on the screen" % data[0x1f1])
        run.settle(1.0)
        if run.serial().strip():
            raise Failure("serial output although the console was never started: %r"
                          % run.serial()[:200])
        run.require_running()
        run.require_halted_in(SETUP_SEGMENT)


# The fewest sectors a boot loader can load, a few more, and all but the last.
for _name, _sectors in (("1", 1), ("4", 4), ("6", 6), ("all_but_one", -1)):
    case("legacy_setup_not_loaded_whole_" + _name)(
        lambda env, n=_sectors: legacy_setup_not_loaded_whole(env, n))


@case("legacy_full_size")
def legacy_full_size(env):
    image = env.full_image()
    r, _ = legacy_boot(env, image=image, timeout=150)
    want = full_elf_crc(env)
    if r.segments_crc != want:
        raise Failure("segments crc32 0x%08x, the ELF file's is 0x%08x" % (r.segments_crc, want))


def make_run(env, args):
    """scripts/run.sh ends by itself, with the loader's lines and the report shown."""
    env.image()
    script = Path(__file__).resolve().parents[2] / "scripts" / "run.sh"
    done = subprocess.run(["bash", str(script), *args],
                          env={**os.environ, "BUILD": str(env.build.resolve())},
                          capture_output=True, text=True, timeout=120)
    f = Failure("scripts/run.sh ended with %d" % done.returncode)
    f.serial = done.stdout + done.stderr
    if done.returncode != 0:
        raise f
    text = done.stdout.replace("\r", "")
    if not report.loader_lines_before_report(text):
        f.args = ("the loader's four lines are not shown before the report",)
        raise f
    return text, report.parse(text)


@case("make_run_shows_the_boot")
def make_run_shows_the_boot(env):
    """By default through QEMU's boot loader and the setup program."""
    text, r = make_run(env, ["--append", "debug"])
    if r.loader != QEMU_LOADER or "early console in setup code" not in text.split("\n"):
        raise Failure("not booted through the setup program: loader 0x%02x" % r.loader)


@case("make_run_testloader")
def make_run_testloader(env):
    _, r = make_run(env, ["--testloader", "entry=64", "load=0x1200000"])
    if r.entry != 0x1200000:
        raise Failure("entry 0x%x" % r.entry)


efi_roads.register(case, initrd_bytes, Env.image, Env.full_image, full_elf_crc)


# -- command line --------------------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--build", default="build")
    parser.add_argument("--have", action="append", default=[])
    parser.add_argument("--tool", action="append", default=[])
    parser.add_argument("case", nargs="?")
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        parser.error("unknown case %r" % args.case)
    tools = dict(t.split("=", 1) for t in args.tool if "=" in t and t.split("=", 1)[1])
    env = Env(args.build, args.have, tools)
    try:
        CASES[args.case](env)
    except Skip as s:
        print("SKIP %s: %s" % (args.case, s))
        return SKIP
    except Failure as f:
        print("FAIL %s: %s" % (args.case, f))
        if getattr(f, "command", None):
            print("--- command:", " ".join(f.command))
        if getattr(f, "serial", None) is not None:
            print("--- serial log:\n" + f.serial + "\n--- end of serial log")
        if getattr(f, "qemu", None):
            print("--- QEMU's own output:\n" + f.qemu)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print("PASS %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
