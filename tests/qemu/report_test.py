#!/usr/bin/env python3
"""Host checks of the report reader, on logs written by hand in the report's format."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402
from harness import Failure, find_in_order  # noqa: E402

LOG = """testloader: entry32 0x00100000 block 0x0600e000 output 0x01000000
early console in decompress_kernel

Decompressing Orvex... Parsing ELF... done.
Booting the kernel.
orvex: report
orvex: entry 0x0000000001000000
orvex: segments crc32 0x1234abcd
orvex: boot_params 0x000000000600e000 version 0x020d loadflags 0x01 loader 0x00
orvex: cmdline "earlyprintk=serial a=\\x22b c\\x22 d\\x5cx41\\x0a~"
orvex: e820 2
orvex: e820 0x0000000000000000 0x000000000009fc00 1
orvex: e820 0x0000000000100000 0x00000000bff00000 1
orvex: mem alt_mem_k 0 ext_mem_k 0 kbd 0x00
orvex: initrd 0x0000000006200000 70001 crc32 0x0badf00d
orvex: screen mode 0 cols 0 lines 0 isvga 0x00 x 0 y 0 points 0
orvex: setup_data 1 40
orvex: halted
"""


class ReportTest(unittest.TestCase):
    def test_reads_every_field(self):
        r = report.parse(LOG)
        self.assertEqual(r.entry, 0x1000000)
        self.assertEqual(r.segments_crc, 0x1234ABCD)
        self.assertEqual((r.boot_params, r.version, r.loadflags, r.loader),
                         (0x600E000, 0x20D, 1, 0))
        self.assertEqual(r.cmdline, 'earlyprintk=serial a="b c" d\\x41\n~')
        self.assertEqual(r.e820, [(0, 0x9FC00, 1), (0x100000, 0xBFF00000, 1)])
        self.assertEqual(r.initrd, (0x6200000, 70001, 0x0BADF00D))
        self.assertEqual(r.setup_data, [(1, 40)])
        self.assertTrue(report.loader_lines_before_report(LOG))

    def test_optional_lines_and_no_command_line(self):
        log = "\n".join("orvex: cmdline (none)" if l.startswith("orvex: cmdline") else l
                        for l in LOG.split("\n") if "initrd" not in l and "setup_data" not in l)
        r = report.parse(log)
        self.assertIsNone(r.cmdline)
        self.assertIsNone(r.initrd)
        self.assertEqual(r.setup_data, [])

    def test_refuses_a_report_out_of_shape(self):
        broken = {
            "missing line": LOG.replace("orvex: segments crc32 0x1234abcd\n", ""),
            "fewer e820 lines than counted": LOG.replace("orvex: e820 2", "orvex: e820 3"),
            "no halt": LOG.replace("orvex: halted", ""),
            "no report": LOG.replace("orvex: report", ""),
            "upper-case hex": LOG.replace("0x1234abcd", "0x1234ABCD"),
            "upper-case escape": LOG.replace("\\x0a", "\\x0A"),
            "quote not escaped": LOG.replace("\\x22b", '"b'),
            "backslash not escaped": LOG.replace("\\x5cx41", "\\x41\\"),
        }
        for what, log in broken.items():
            with self.subTest(what), self.assertRaises(Failure):
                report.parse(log)
        self.assertFalse(report.loader_lines_before_report(
            LOG.replace("Booting the kernel.", "Booting")))

    def test_find_in_order_wants_whole_lines_in_order(self):
        find_in_order(LOG, ["orvex: report", "orvex: halted"])
        with self.assertRaises(Failure):
            find_in_order(LOG, ["orvex: halted", "orvex: report"])
        with self.assertRaises(Failure):
            find_in_order(LOG, ["orvex: rep"])


if __name__ == "__main__":
    unittest.main()
