"""Reads the stand-in kernel's report from a serial log, strictly in its fixed order, so
that every road's test compares fields instead of matching text."""

import re
from dataclasses import dataclass, field

from harness import Failure

LOADER_LINES = ["early console in decompress_kernel", "",
                "Decompressing Orvex... Parsing ELF... done.", "Booting the kernel."]

H16 = "0x([0-9a-f]{16})"
LINES = {
    "entry": re.compile("entry " + H16),
    "crc": re.compile("segments crc32 0x([0-9a-f]{8})"),
    "boot_params": re.compile("boot_params %s version 0x([0-9a-f]{4}) loadflags "
                              "0x([0-9a-f]{2}) loader 0x([0-9a-f]{2})" % H16),
    # Inside the quotes: printable bytes but the backslash and the quote, or \xNN escapes.
    "cmdline": re.compile(r'cmdline (?:"((?:[ !#-\[\]-~]|\\x[0-9a-f]{2})*)"|\(none\))'),
    "e820_count": re.compile(r"e820 (\d+)"),
    "e820": re.compile(r"e820 %s %s (\d+)" % (H16, H16)),
    "mem": re.compile(r"mem alt_mem_k (\d+) ext_mem_k (\d+) kbd 0x([0-9a-f]{2})"),
    "initrd": re.compile(r"initrd %s (\d+) crc32 0x([0-9a-f]{8})" % H16),
    "screen": re.compile(r"screen mode (\d+) cols (\d+) lines (\d+) isvga 0x([0-9a-f]{2}) "
                         r"x (\d+) y (\d+) points (\d+)"),
    "lfb": re.compile(r"lfb .*"),
    "efi": re.compile(r"efi .*"),
    "setup_data": re.compile(r"setup_data (\d+) (\d+)"),
}


@dataclass
class Report:
    entry: int = 0
    segments_crc: int = 0
    boot_params: int = 0
    version: int = 0
    loadflags: int = 0
    loader: int = 0
    cmdline: str = None  # escapes undone; None: "(none)"
    e820: list = field(default_factory=list)  # (addr, size, type)
    alt_mem_k: int = 0
    ext_mem_k: int = 0
    kbd: int = 0
    initrd: tuple = None  # (addr, size, crc32)
    screen: tuple = ()
    lfb: str = None
    efi: str = None
    setup_data: list = field(default_factory=list)  # (type, len)


def unescape(text):
    """Text that the report copied from the block, with its \\xNN escapes undone."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def loader_lines_before_report(text):
    """True when the loader's four lines stand, in order, right before the report."""
    lines = text.split("\n")
    if "orvex: report" not in lines:
        return False
    at = lines.index("orvex: report")
    return lines[at - 4:at] == LOADER_LINES


def parse(text):
    """The report in `text`; raises Failure naming the first line out of place."""
    lines = text.split("\n")
    if "orvex: report" not in lines:
        raise Failure('no "orvex: report" line')
    body = lines[lines.index("orvex: report") + 1:]
    r = Report()
    i = 0

    def take(kind, optional=False):
        nonlocal i
        line = body[i] if i < len(body) else ""
        m = LINES[kind].fullmatch(line[len("orvex: "):]) if line.startswith("orvex: ") else None
        if m is None:
            if optional:
                return None
            raise Failure("report line %d: expected the %s line, found %r" % (i + 2, kind, line))
        i += 1
        return m

    r.entry = int(take("entry").group(1), 16)
    r.segments_crc = int(take("crc").group(1), 16)
    m = take("boot_params")
    r.boot_params, r.version, r.loadflags, r.loader = (int(g, 16) for g in m.groups())
    r.cmdline = take("cmdline").group(1)
    if r.cmdline is not None:
        r.cmdline = unescape(r.cmdline)
    count = int(take("e820_count").group(1))
    for _ in range(count):
        a, s, t = take("e820").groups()
        r.e820.append((int(a, 16), int(s, 16), int(t)))
    m = take("mem")
    r.alt_mem_k, r.ext_mem_k, r.kbd = int(m.group(1)), int(m.group(2)), int(m.group(3), 16)
    m = take("initrd", optional=True)
    if m:
        r.initrd = (int(m.group(1), 16), int(m.group(2)), int(m.group(3), 16))
    r.screen = tuple(int(g, 16 if n == 3 else 10) for n, g in enumerate(take("screen").groups()))
    m = take("lfb", optional=True)
    r.lfb = m.group(0) if m else None
    m = take("efi", optional=True)
    r.efi = m.group(0) if m else None
    while (m := take("setup_data", optional=True)):
        r.setup_data.append((int(m.group(1)), int(m.group(2))))
    if i >= len(body) or body[i] != "orvex: halted":
        raise Failure("report line %d: expected orvex: halted, found %r"
                      % (i + 2, body[i] if i < len(body) else "(end of log)"))
    return r
