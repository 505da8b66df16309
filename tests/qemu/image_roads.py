"""The direct roads of the real image: build/orvex.img (image_*) and build/orvex-full.img
(full_*) entered at the loader's 32-bit or 64-bit entry by the test loader, which
compares the kernel's report with what it was asked to do; and SeaBIOS booting the
file as a disk (image_bios_disk_notice)."""

from pathlib import Path

import report
from harness import (HALTED, Cases, Failure, Machine, Problems, Run, find_in_order, header,
                     initrd_bytes, output_address, want_covered, want_initrd)
from testloader_roads import (TESTLOADER_LINE, testloader_line, testloader_machine,
                              until_halted_or_refused)

CASES = Cases()
case = CASES.add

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
        run.require_output(until_halted_or_refused, "the kernel did not halt")
        run.require_running()
        text = run.serial()
        tl = testloader_line(text)
        if not report.loader_lines_before_report(text):
            raise Failure("the loader's four lines do not stand before the report")
        r = report.parse(text)
        with Problems() as want:
            want(r.entry == out, "entry 0x%x, not the output address 0x%x" % (r.entry, out))
            want(r.boot_params == tl["block"], "boot_params 0x%x, the test loader's block "
                 "is 0x%x" % (r.boot_params, tl["block"]))
            want(r.version == h["version"], "version 0x%04x" % r.version)
            want(r.loadflags == loadflags, "loadflags 0x%02x, not 0x%02x (KASLR_FLAG clear)"
                 % (r.loadflags, loadflags))
            want(r.loader == 0, "loader 0x%02x" % r.loader)
            want(r.cmdline == cmdline, "cmdline %r" % r.cmdline)
            want(r.kbd == 0, "kbd 0x%02x" % r.kbd)
            want_initrd(want, r, initrd)
            if r.initrd:  # its address is QEMU's choice: page-aligned, below the limit
                want(r.initrd[0] % 4096 == 0 and 0 < r.initrd[0] < 0x80000000,
                     "initrd at 0x%x" % r.initrd[0])
            want_covered(want, r.e820, load, out + h["init_size"])
        return r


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
        run.require_output(lambda t: framed in t or HALTED in t or "error" in t, "no refusal")
        run.settle(0.5)
        text = run.serial()
        if framed not in text:
            raise Failure("the refusal is not framed as an error")
        find_in_order(text, [TESTLOADER_LINE, report.LOADER_LINES[0]])
        if "orvex:" in text:
            raise Failure("the kernel ran at a misaligned address")
        if not run.running():
            raise Failure("after the message: " + run.describe_end())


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
        run.require_output(lambda t: TESTLOADER_LINE.search(t) is not None,
                           "the test loader did not start")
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


def full_size(env, entry, load):
    image = env.full_image()
    want = env.full_elf_crc()
    r = boot_image(env, image, load, entry, timeout=150)
    if r.segments_crc != want:
        raise Failure("segments crc32 0x%08x, the ELF file's is 0x%08x"
                      % (r.segments_crc, want))


for _entry in (32, 64):
    for _load in (0x100000, 0x80000000):
        case("full_entry%d_0x%x" % (_entry, _load))(
            lambda env, e=_entry, a=_load: full_size(env, e, a))
