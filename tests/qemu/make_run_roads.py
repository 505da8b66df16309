"""`make run` (scripts/run.sh, run_image.py) on each of its roads: a table with a row for
each option of the README's table on each road, and rows for what it refuses before QEMU
starts (make_run_*). A row names the arguments, the road the boot must take or how the
run must stop, and what the option changes there."""

import os
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import report
from efi_roads import OVMF64, firmware
from harness import Cases, Failure, Problems, logged
from legacy_roads import MENU_PROMPT, QEMU_LOADER, REFUSAL
from testloader_roads import TESTLOADER_LINE

CASES = Cases()
case = CASES.add

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "run.sh"
WORDS = "orvex.test=make-run quiet"
SETUP_NOTE = "early console in setup code"
NO_LONG_MODE = "qemu64,-lm"


@dataclass
class Shown:
    """What one `make run` showed: its exit code, its output and its messages."""

    code: int
    out: str
    err: str
    seconds: float


IMAGE = object()  # stands for --image with the built image, from a build without one


def make_run(env, args):
    """Runs scripts/run.sh with `args`. With IMAGE among them it runs on a build folder
    that holds only the test loader, so that only --image can name the image."""
    image = env.image()
    with tempfile.TemporaryDirectory(prefix="orvex-run-") as bare:
        build = env.build.resolve()
        if IMAGE in args:
            build = Path(bare)
            if "--testloader" in args:
                (build / "testloader.elf").symlink_to(env.testloader.resolve())
            args = [a for arg in args for a in (["--image", str(image.resolve())]
                                                if arg is IMAGE else [arg])]
        start = time.monotonic()
        done = subprocess.run(["bash", str(SCRIPT), *args], env={**os.environ, "BUILD": str(build)},
                              capture_output=True, text=True, timeout=150)
    return Shown(done.returncode, done.stdout.replace("\r", ""), done.stderr,
                 time.monotonic() - start)


# -- the roads: how a boot shows which one it took -----------------------------------------

def on_legacy(want, text, r):
    want(report.loader_lines_before_report(text),
         "the loader's four lines are not shown before the report")
    want(r.loader == QEMU_LOADER and r.efi is None,
         "not booted through the setup program: loader 0x%02x, efi line %r" % (r.loader, r.efi))


def on_testloader(want, text, r):
    want(report.loader_lines_before_report(text),
         "the loader's four lines are not shown before the report")
    want(TESTLOADER_LINE.search(text) is not None and r.loader == 0,
         "not booted through the test loader: loader 0x%02x" % r.loader)


def on_ovmf(want, text, r):
    # The firmware's console puts its escape sequences in front of the loader's lines.
    want(r.efi is not None and r.efi.startswith("efi EL64"),
         "not booted through the PE entry: efi line %r" % r.efi)


# -- what an option changes ---------------------------------------------------------------

def with_words(want, text, r):
    want(r.cmdline is not None and " %s " % WORDS in " %s " % r.cmdline,
         "cmdline %r does not carry --append's %r" % (r.cmdline, WORDS))


def with_setup_note(want, text, r):
    want(SETUP_NOTE in text.split("\n"), "no %r from --append's debug" % SETUP_NOTE)


def above_4g(want, text, r):
    want(any(t == 1 and a >= 1 << 32 for a, s, t in r.e820),
         "no usable E820 entry above 4 GiB: %r" % r.e820)


def entered_at(address):
    def check(want, text, r):
        want(r.entry == address, "entry 0x%x, not 0x%x" % (r.entry, address))
    return check


def booted(road, *changes):
    """The kernel halted on `road`, with what each option changes."""
    def expect(shown, want):
        want(shown.code == 0, "make run ended with %d" % shown.code)
        r = report.parse(shown.out)
        for check in (road, *changes):
            check(want, shown.out, r)
    return expect


def stopped(end, shown_before=None, within=None):
    """The run stopped by itself without the kernel, `end` saying how QEMU ended, after the
    serial line `shown_before` (when given) and in fewer than `within` seconds."""
    def expect(shown, want):
        want(shown.code == 1, "make run ended with %d, not 1" % shown.code)
        want("orvex: report" not in shown.out, "the kernel ran")
        want(("run: stopped: " + end) in shown.err, "its end is not %r" % end)
        if shown_before is not None:
            want(shown_before in shown.out, "no %r before it stopped" % shown_before)
        if within is not None:
            want(shown.seconds < within, "it took %.1f s" % shown.seconds)
    return expect


def refused(message):
    """Refused before QEMU starts, with a message naming what cannot apply."""
    def expect(shown, want):
        want(shown.code == 2, "make run ended with %d, not 2" % shown.code)
        want("serial port:" not in shown.out, "QEMU was started")
        want(message in shown.err, "the refusal does not say %r" % message)
    return expect


TL_ONLY = "apply to the test loader only (--testloader), not to "
ROWS = (
    # name, RUN_ARGS, what must happen
    ("legacy", ["--append", "debug " + WORDS], booted(on_legacy, with_setup_note)),
    ("legacy_memory", ["--memory", "6G"], booted(on_legacy, above_4g)),
    ("legacy_cpu", ["--cpu", NO_LONG_MODE], stopped("QEMU still running", REFUSAL)),
    ("legacy_image", [IMAGE], booted(on_legacy)),
    # vga=ask waits 30 seconds on its menu.
    ("legacy_timeout", ["--append", "vga=ask", "--timeout", "3"],
     stopped("QEMU still running after 3.", MENU_PROMPT, within=20)),
    ("testloader", ["--testloader", "entry=64", "load=0x1200000", "--append", WORDS],
     booted(on_testloader, entered_at(0x1200000), with_words)),
    ("testloader_memory", ["--testloader", "--memory", "6G"], booted(on_testloader, above_4g)),
    # The loader halts silently in its 32-bit entry on a processor it cannot use.
    ("testloader_cpu_timeout", ["--testloader", "--cpu", NO_LONG_MODE, "--timeout", "3"],
     stopped("QEMU still running after 3.", "testloader: entry32", within=20)),
    ("testloader_image", ["--testloader", IMAGE], booted(on_testloader)),
    ("ovmf", ["--ovmf", "--append", WORDS], booted(on_ovmf, with_words)),
    ("ovmf_memory", ["--ovmf", "--memory", "6G"], booted(on_ovmf, above_4g)),
    # The 64-bit firmware cannot start on a processor without long mode.
    ("ovmf_cpu", ["--ovmf", "--cpu", NO_LONG_MODE],
     stopped("QEMU ended with code 0", within=20)),
    ("ovmf_image", ["--ovmf", IMAGE], booted(on_ovmf)),
    # The firmware takes some seconds before it starts the image.
    ("ovmf_timeout", ["--ovmf", "--timeout", "0.5"],
     stopped("QEMU still running after 0.", within=20)),
    ("refuses_two_roads", ["--testloader", "--ovmf"],
     refused("argument --ovmf: not allowed with argument --testloader")),
    ("refuses_loader_options_on_legacy", ["entry=64"],
     refused("options 'entry=64' " + TL_ONLY + "the legacy road")),
    ("refuses_loader_options_on_ovmf", ["--ovmf", "load=0x1200000"],
     refused("options 'load=0x1200000' " + TL_ONLY + "UEFI (--ovmf)")),
)


def run_row(env, args, expect):
    if "--ovmf" in args:
        firmware(OVMF64)
    shown = make_run(env, args)
    with logged(shown.out + shown.err), Problems() as want:
        try:
            expect(shown, want)
        except Failure as f:  # no report to read: say so with the rest
            want(False, str(f))


for _name, _args, _expect in ROWS:
    case("make_run_" + _name)(lambda env, a=_args, e=_expect: run_row(env, a, e))
