#!/usr/bin/env python3
"""End-to-end tests in QEMU, one CTest case each (label qemu).

    qemu_test.py --list                 names of every case
    qemu_test.py --build DIR [--have TARGET]... [--tool NAME=PATH]... CASE

Exit codes: 0 pass, 1 fail, 77 skip (what the case boots is not built yet). On failure
the serial log and QEMU's own output are printed.

The cases live with their roads: testloader_roads.py (the test loader on its fixture),
image_roads.py (the real image entered directly, and as a disk), legacy_roads.py (QEMU's
boot loader on SeaBIOS through the setup program), efi_roads.py (UEFI), make_run_roads.py
(`make run` on each road).
"""

import argparse
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import efi_roads  # noqa: E402
import image_roads  # noqa: E402
import legacy_roads  # noqa: E402
import make_run_roads  # noqa: E402
import testloader_roads  # noqa: E402
from harness import Env, Failure, Skip  # noqa: E402

SKIP = 77
ROADS = (testloader_roads, image_roads, legacy_roads, efi_roads, make_run_roads)


def registry(roads):
    """Every road's cases by name, in the order of the roads."""
    cases = {}
    for road in roads:
        for name, fn in road.CASES.items():
            if name in cases:
                raise ValueError("case %r in two roads" % name)
            cases[name] = fn
    return cases


CASES = registry(ROADS)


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
        if f.command:
            print("--- command:", " ".join(f.command))
        if f.serial is not None:
            print("--- serial log:\n" + f.serial + "\n--- end of serial log")
        if f.qemu:
            print("--- QEMU's own output:\n" + f.qemu)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print("PASS %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
