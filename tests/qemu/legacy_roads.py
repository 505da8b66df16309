"""The legacy road: QEMU's own boot loader on SeaBIOS loads the image and runs its setup
program in real mode, which enters the loader (legacy_*): the report, memory, the screen
and the vga= modes, the vga=ask menu driven by monitor keys, the serial rates, the
refusals, the setup's hand-over to a probe in the loader's place, a setup loaded short,
the full-size image."""

import re
import subprocess
import tempfile
from pathlib import Path

import report
from harness import (DEBUG_EXIT_ARGS, HALTED, Cases, Failure, Machine, Problems, Run, cpu_args,
                     find_in_order, header, initrd_bytes, output_address, want_covered,
                     want_initrd)

CASES = Cases()
case = CASES.add

LEGACY_CMDLINE = "earlyprintk=serial,ttyS0,115200 orvex.test=legacy root=/dev/null"
MENU_PROMPT = ("Press <ENTER> to see video modes available, <SPACE> to continue, "
               "or wait 30 sec")
MENU_ENTRY = 'Enter a video mode or "scan" to scan for additional modes: '
QEMU_LOADER = 0xb0      # type_of_loader: QEMU
SETUP_SEGMENT = 0x1000  # where QEMU's boot loader puts the setup
LOADER_CODE_SELECTOR = 0x10  # the loader's 64-bit code segment
REFUSAL = "Unable to boot - please use a kernel appropriate for your CPU."


def legacy_machine(image, append, memory="512", cpu=None, initrd=None, qmp=False,
                   timeout=60, qemu_args=()):
    files = {"image": image}
    args = ["-m", memory, "-nic", "none", "-kernel", "image", "-append", append, *qemu_args]
    if initrd is not None:
        files["initrd"] = initrd
        args += ["-initrd", "initrd"]
    args += cpu_args(cpu)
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
    with Problems() as want:
        want(r.entry == 0x1000000, "entry 0x%x" % r.entry)
        want(r.boot_params == setup_block_address(env),
             "boot_params 0x%x is not the setup's block" % r.boot_params)
        want(r.version == h["version"], "version 0x%04x" % r.version)
        want(r.loadflags & 0x81 == 0x81 and not r.loadflags & 0x02,
             "loadflags 0x%02x: LOADED_HIGH and CAN_USE_HEAP set, KASLR_FLAG clear"
             % r.loadflags)
        want(r.loader == QEMU_LOADER, "loader 0x%02x" % r.loader)
        want(r.cmdline == append, "cmdline %r" % r.cmdline)
        want_initrd(want, r, initrd)
        want(len(r.e820) >= 3, "the BIOS's E820 map has %d entries" % len(r.e820))
        want_covered(want, r.e820, 0x100000,
                     output_address(0x100000, h["kernel_alignment"]) + h["init_size"])
        # E801 counts the KiB above 1 MiB (less what the BIOS keeps at the top of low
        # 4 GiB), AH=0x88 the same capped at 63 MiB.
        want(0 < r.ext_mem_k <= 0xfc00 and r.alt_mem_k >= r.ext_mem_k,
             "mem alt_mem_k %d ext_mem_k %d" % (r.alt_mem_k, r.ext_mem_k))
        if memory_k:
            want(memory_k - 4096 <= r.alt_mem_k <= memory_k - 1024,
                 "alt_mem_k %d for %d KiB of memory" % (r.alt_mem_k, memory_k))
    return r


def legacy_boot(env, image=None, append=LEGACY_CMDLINE, memory="512", screen=(3, 80, 25, 1),
                timeout=60, drive=None, qemu_args=(), until=None, settle=0.0, initrd=None):
    """Boots through QEMU's boot loader and the setup program; returns (report, text).
    `drive`, when given, runs with the Run while QEMU waits (keys, pictures); `until`,
    when given, is the predicate on the serial log that ends the wait, and the guest runs
    on `settle` seconds more."""
    image = image or env.image()
    initrd = initrd or initrd_bytes()
    machine = legacy_machine(image, append, memory, initrd=initrd, qmp=drive is not None,
                             timeout=timeout, qemu_args=qemu_args)
    memory_k = int(memory) * 1024 if memory.isdigit() else None
    with Run(machine) as run:
        if drive:
            drive(run)
        run.require_output(until or (lambda t: HALTED in t or REFUSAL in t or "halted" in t),
                           "the kernel did not halt")
        run.settle(settle)
        run.require_running()
        text = run.serial()
        r = check_legacy_report(env, image, text, append, initrd, memory_k)
        if screen and r.screen[:4] != screen:
            raise Failure("screen mode %d cols %d lines %d isvga %d, not %r"
                          % (r.screen[:4] + (screen,)))
        return r, text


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


# QEMU's boot loader puts the initrd at the top of memory, less the 128 KiB it keeps there:
# in 20 MiB a 3 MiB initrd starts at 0x10e0000, in 24 MiB a 6 MiB one at 0x11e0000, both
# inside the output area that starts at 16 MiB; in 32 MiB the 3 MiB one lies above it.
def legacy_initrd_in_output_area(env, memory, size):
    """The loader names the initrd in its way and halts before it inflates anything."""
    machine = legacy_machine(env.image(), LEGACY_CMDLINE, memory=str(memory),
                             initrd=initrd_bytes(size), qmp=True, timeout=30)
    with Run(machine) as run:
        run.require_output(lambda t: "System halted" in t or HALTED in t, "no halt")
        run.settle(1.0)
        text = run.serial()
        find_in_order(text, [report.LOADER_LINES[0], "", "",
                             "Destination area overlaps the initrd", "", " -- System halted"])
        if "Decompressing" in text or "orvex:" in text:
            raise Failure("the loader inflated the kernel over the initrd")
        run.require_running()
        run.require_halted_in(LOADER_CODE_SELECTOR)


for _memory, _size in ((20, 3 << 20), (24, 6 << 20)):
    case("legacy_initrd_in_output_area_%dm" % _memory)(
        lambda env, m=_memory, s=_size: legacy_initrd_in_output_area(env, m, s))


@case("legacy_initrd_above_output_area")
def legacy_initrd_above_output_area(env):
    """The same 3 MiB initrd in 32 MiB reaches the kernel whole."""
    legacy_boot(env, memory="32", initrd=initrd_bytes(3 << 20))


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
        run.require_output(MENU_PROMPT, "no menu prompt", timeout=20)
        run.send_key("ret")
        run.require_output(MENU_ENTRY, "no mode list", timeout=20)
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
        run.require_output(MENU_PROMPT, "no menu prompt", timeout=20)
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
        run.require_output(REFUSAL, "no refusal")
        run.settle(1.0)
        text = run.serial()
        find_in_order(text, ["This kernel requires an x86-64 CPU, but only detected an "
                             "i686 CPU.", REFUSAL])
        if report.LOADER_LINES[0] in text or "orvex:" in text:
            raise Failure("the boot went on after the refusal")
        run.require_running()
        run.require_halted_in(SETUP_SEGMENT)


@case("legacy_setup_handover")
def legacy_setup_handover(env):
    """The setup's hand-over on an emulated PC: the image with the probe (handover/probe.c)
    in the loader's place at the start of its protected-mode part. The probe checks the
    registers, descriptor tables, interrupt masks, A20 and block it is handed, says
    "handover ok" and ends QEMU with its pass code; with debug the setup's note comes
    first, its console before its memory detection."""
    data = bytearray(Path(env.image()).read_bytes())
    probe = env.handover_probe.read_bytes()
    at = header(env.image())["part_offset"]
    data[at:at + len(probe)] = probe
    machine = legacy_machine(bytes(data), "earlyprintk=serial debug", timeout=30,
                             qemu_args=DEBUG_EXIT_ARGS)
    with Run(machine) as run:
        run.require_output(lambda t: "handover ok" in t or "handover bad" in t,
                           "the probe did not report")
        run.settle(5.0)
        find_in_order(run.serial(), ["early console in setup code", "handover ok"])
        if run.exit_code() != (0x10 << 1) | 1:
            raise Failure("the probe did not end QEMU with its pass code: " + run.describe_end())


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
    want = env.full_elf_crc()
    if r.segments_crc != want:
        raise Failure("segments crc32 0x%08x, the ELF file's is 0x%08x" % (r.segments_crc, want))
