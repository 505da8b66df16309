"""Runs QEMU for the end-to-end tests (Python standard library only).

A road is a `Machine`: QEMU options plus the files the run needs. `Run` starts it in a
fresh temporary folder with its own copies of those files, captures the serial port,
and offers what a test needs while the guest runs: waiting for text on the serial port,
QMP commands, the VGA text screen, keys. `boot` is the common case: start, wait for the
awaited text, stop, and check the expected lines in order.

A Failure that leaves a `Run` carries its serial log, QEMU's own output and command, so
that the command line can print them; `logged` does the same for a log taken elsewhere.
`Problems` gathers a case's expectations so that one Failure names every one missed.

A QEMU that ends by itself before the awaited text appeared never passes: with
-no-reboot a triple fault or a guest shutdown ends it with code 0.
"""

import contextlib
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

COMMON_ARGS = ["-display", "none", "-no-reboot", "-serial", "file:serial.txt"]
DEBUG_EXIT_ARGS = ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
# SeaBIOS's debug messages go to port 0x402.
DEBUGCON_ARGS = ["-debugcon", "file:debugcon.txt", "-global", "isa-debugcon.iobase=0x402"]
HALTED = "orvex: halted"


class Failure(Exception):
    """The road did not produce what the test expects; `serial`, `qemu` and `command`
    are what the run left to show."""

    serial = None
    qemu = None
    command = None


class Skip(Exception):
    """What the test needs is not built (yet)."""


@dataclass
class Machine:
    """One way of starting QEMU. File names in `args` are relative to the run folder;
    `files` maps those names to a source path (copied) or to bytes (written)."""

    args: list
    files: dict = field(default_factory=dict)
    qemu: str = "qemu-system-x86_64"
    qmp: bool = False
    debugcon: bool = False
    timeout: float = 60.0


class Run:
    """One QEMU process in its own folder; use as a context manager."""

    POLL = 0.05

    def __init__(self, machine: Machine):
        self.machine = machine
        self.dir = None
        self.proc = None
        self.started = None
        self._qmp = None
        self._qmp_file = None

    # -- life cycle -------------------------------------------------------------------
    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="orvex-qemu-"))
        for name, source in self.machine.files.items():
            target = self.dir / name
            target.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(source, (bytes, bytearray)):
                target.write_bytes(source)
            else:
                shutil.copyfile(source, target)
        (self.dir / "serial.txt").write_bytes(b"")
        args = [self.machine.qemu, *COMMON_ARGS, *self.machine.args]
        if self.machine.qmp:
            args += ["-qmp", "unix:qmp.sock,server=on,wait=off"]
        if self.machine.debugcon:
            args += DEBUGCON_ARGS
        self.command = args
        self.log = open(self.dir / "qemu.txt", "wb")
        self.proc = subprocess.Popen(args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        return self

    def __exit__(self, kind, error, trace):
        if isinstance(error, Failure):
            error.serial = self.serial()
            error.qemu = self.qemu_output()
            error.command = self.command
        self.stop()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def stop(self):
        if self._qmp:
            self._qmp.close()
            self._qmp = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def running(self):
        return self.proc.poll() is None

    def exit_code(self):
        return self.proc.poll()

    def time_left(self):
        return self.machine.timeout - (time.monotonic() - self.started)

    # -- what the guest printed ---------------------------------------------------------
    def serial(self):
        """The serial log so far, with carriage returns removed."""
        return (self.dir / "serial.txt").read_bytes().decode("latin-1").replace("\r", "")

    def text(self, name):
        path = self.dir / name
        return path.read_bytes().decode("latin-1") if path.exists() else ""

    def qemu_output(self):
        return self.text("qemu.txt")

    def wait_for(self, done, timeout=None):
        """Polls until done(serial text) is true (returns True), QEMU ends or the time
        runs out (returns False). `done` may also be a string to look for."""
        if isinstance(done, str):
            wanted = done
            done = lambda text: wanted in text  # noqa: E731
        deadline = time.monotonic() + (self.time_left() if timeout is None else timeout)
        while True:
            if done(self.serial()):
                return True
            if not self.running() or time.monotonic() > deadline:
                return done(self.serial())
            time.sleep(self.POLL)

    def require_output(self, done, what, timeout=None):
        """Waits as `wait_for` does; raises Failure(what, how QEMU ended) when `done`
        does not come true."""
        if not self.wait_for(done, timeout):
            raise Failure("%s: %s" % (what, self.describe_end()))

    def settle(self, seconds):
        """Lets the guest run on for a while (or until QEMU ends)."""
        deadline = time.monotonic() + seconds
        while self.running() and time.monotonic() < deadline:
            time.sleep(self.POLL)

    def require_running(self):
        """After the awaited text a halted guest is still there: QEMU having ended by
        itself (a triple fault or shutdown after the text) is never a pass."""
        if not self.running():
            raise Failure("after the awaited output: " + self.describe_end())

    def describe_end(self):
        code = self.exit_code()
        if code is None:
            return "QEMU still running after %.1f s" % (time.monotonic() - self.started)
        if code == 0:
            return "QEMU ended with code 0 (triple fault or guest shutdown)"
        if code & 1 and code > 1:
            return "QEMU ended through isa-debug-exit with value 0x%x" % (code >> 1)
        return "QEMU ended with code %d" % code

    # -- QMP ------------------------------------------------------------------------------
    def qmp(self, command, **arguments):
        if not self.machine.qmp:
            raise RuntimeError("machine started without QMP")
        if self._qmp is None:
            deadline = time.monotonic() + 10
            while True:
                try:
                    sock = socket.socket(socket.AF_UNIX)
                    sock.connect(str(self.dir / "qmp.sock"))
                    break
                except OSError:
                    sock.close()
                    if time.monotonic() > deadline or not self.running():
                        raise Failure("no QMP socket: " + self.describe_end())
                    time.sleep(self.POLL)
            self._qmp = sock
            self._qmp_file = sock.makefile("r")
            json.loads(self._qmp_file.readline())  # greeting
            self._qmp_exchange("qmp_capabilities", {})
        return self._qmp_exchange(command, arguments)

    def _qmp_exchange(self, command, arguments):
        self._qmp.sendall(json.dumps({"execute": command, "arguments": arguments}).encode())
        while True:
            reply = json.loads(self._qmp_file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise Failure("QMP %s: %s" % (command, reply["error"]))

    def hmp(self, command_line):
        return self.qmp("human-monitor-command", **{"command-line": command_line})

    def registers(self):
        """The first processor's registers as a dict (EIP, HLT, ...), from the monitor."""
        text = self.hmp("info registers")
        return dict(re.findall(r"\b([A-Z][A-Z0-9]*)=([0-9a-fA-F]+)", text))

    def screen(self, rows=25, cols=80):
        """The VGA colour text screen as a list of lines (characters only)."""
        data = self.memory(0xB8000, rows * cols * 2)
        chars = bytes(data[i] for i in range(0, len(data), 2)).decode("cp437")
        return [chars[r * cols:(r + 1) * cols].rstrip() for r in range(rows)]

    def memory(self, address, size):
        """`size` bytes of guest physical memory from `address`, through the monitor."""
        name = "memory-%d.bin" % int(time.monotonic() * 1000)
        self.qmp("pmemsave", val=address, size=size, filename=name)
        return (self.dir / name).read_bytes()

    def send_key(self, key):
        self.hmp("sendkey " + key)

    def wait_screen(self, done, what):
        """Polls the text screen until done(lines) is true and returns the lines; raises
        Failure with `what` and the last screen when QEMU ends or the time runs out."""
        lines = []
        while self.running() and self.time_left() > 0:
            lines = self.screen()
            if done(lines):
                return lines
            self.settle(0.1)
        raise Failure("%s: %s; screen:\n%s" % (what, self.describe_end(), "\n".join(lines)))

    def require_halted_in(self, segment):
        """The processor stopped for good by a halt, with CS = segment (monitor view)."""
        regs = self.hmp("info registers")
        cs = re.search(r"^CS =([0-9a-f]{4})", regs, re.M)
        if "HLT=1" not in regs or not cs or int(cs.group(1), 16) != segment:
            raise Failure("not halted in segment %04x:\n%s" % (segment, regs))


def find_in_order(text, expected):
    """Finds each expected line in order: a string must equal a whole line, a compiled
    pattern must match one (fullmatch). Returns the matches (None for strings); raises
    Failure naming the first line not found."""
    lines = text.split("\n")
    at = 0
    found = []
    for want in expected:
        for i in range(at, len(lines)):
            if isinstance(want, str):
                hit = lines[i] == want
                match = None
            else:
                match = want.fullmatch(lines[i])
                hit = match is not None
            if hit:
                found.append(match)
                at = i + 1
                break
        else:
            shown = want if isinstance(want, str) else "/%s/" % want.pattern
            raise Failure("expected line not found (in order): %r" % shown)
    return found


def boot(machine, expected, until=HALTED, settle=0.0):
    """Boots a machine, waits until `until` (text, or a predicate on the serial log)
    appears and `settle` seconds more, stops QEMU and checks `expected` in order. Returns
    (serial text, matches). A Failure carries the serial log."""
    with Run(machine) as run:
        run.require_output(until, "awaited output did not appear")
        if settle:
            run.settle(settle)
        run.require_running()
        text = run.serial()
        return text, find_in_order(text, expected)


@contextlib.contextmanager
def logged(serial):
    """A Failure raised in the block carries `serial` as its log: for checks made on a
    log after its Run has ended, or on a script's output."""
    try:
        yield
    except Failure as f:
        f.serial = serial
        raise


class Problems:
    """What a case finds wrong, gathered so that one Failure names all of it:

        with Problems() as want:
            want(r.entry == out, "entry 0x%x, not 0x%x" % (r.entry, out))

    Leaving the block raises that Failure when any expectation was missed."""

    def __init__(self):
        self.missed = []

    def __enter__(self):
        return self

    def __call__(self, ok, what):
        if not ok:
            self.missed.append(what)

    def __exit__(self, kind, error, trace):
        if kind is None and self.missed:
            raise Failure("; ".join(self.missed))
        return False


# -- the cases and what they boot ---------------------------------------------------------

class Cases(dict):
    """A road's cases by name, in the order they are registered. A road module holds
    `CASES = Cases()` and `case = CASES.add`; `@case(name)` registers a function of the
    `Env`."""

    def add(self, name):
        def register(fn):
            if name in self:
                raise ValueError("two cases named %r" % name)
            self[name] = fn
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

    @property
    def handover_probe(self):
        return self.build / "handover-probe.bin"

    def image(self):
        return self.built("orvex_image", "orvex.img")

    def full_image(self):
        return self.built("orvex_full_image", "orvex-full.img")

    def full_elf_crc(self):
        """The segments crc32 that the full-size kernel must report, as the build's own
        ELF reader (elf_segments_crc) takes it from the file."""
        elf = self.built("orvex_full_image", "orvex-full.elf")
        tool = self.tools.get("elf_segments_crc")
        if not tool:
            raise Failure("no --tool elf_segments_crc=PATH given")
        out = subprocess.run([tool, str(elf)], capture_output=True, text=True)
        m = re.fullmatch(r"0x([0-9a-f]{8})\n", out.stdout)
        if out.returncode != 0 or not m:
            raise Failure("elf_segments_crc ended with %d: %r %r"
                          % (out.returncode, out.stdout, out.stderr))
        return int(m.group(1), 16)


def initrd_bytes(size=70001, seed=1):
    return random.Random(seed).randbytes(size)


def header(image_path):
    """The setup-header values a boot loader reads from the image file."""
    data = Path(image_path).read_bytes()[:0x268]
    u32 = lambda off: struct.unpack_from("<I", data, off)[0]  # noqa: E731
    sects = data[0x1f1] or 4
    return {"part_offset": (sects + 1) * 512, "loadflags": data[0x211],
            "version": struct.unpack_from("<H", data, 0x206)[0],
            "kernel_alignment": u32(0x230), "init_size": u32(0x260), "bytes": data}


def output_address(load, align):
    """Where the loader inflates the kernel of an image loaded at `load`."""
    return max((load + align - 1) & ~(align - 1), 0x1000000)


def want_covered(want, e820, start, end):
    """One usable E820 entry holds start..end."""
    want(any(t == 1 and a <= start and end <= a + s for a, s, t in e820),
         "no usable E820 entry covers 0x%x-0x%x: %s" % (
             start, end, ["0x%x+0x%x type %d" % e for e in e820]))


def want_initrd(want, r, initrd):
    """The report names the initrd's size and sum."""
    want(r.initrd is not None and r.initrd[1:] == (len(initrd), zlib.crc32(initrd)),
         "initrd %r, not %d bytes with crc32 0x%08x" % (r.initrd, len(initrd),
                                                        zlib.crc32(initrd)))


def cpu_args(cpu):
    """QEMU's -cpu for a processor model, nothing for QEMU's default one."""
    return ["-cpu", cpu] if cpu else []


def qemu_available(binary="qemu-system-x86_64"):
    return shutil.which(binary) is not None or os.path.exists(binary)
