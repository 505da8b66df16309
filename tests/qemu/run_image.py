#!/usr/bin/env python3
"""Boots an image in QEMU and shows the serial output as it comes.

    run_image.py --build DIR [ROAD] [--image FILE] [--append TEXT] [--memory SIZE]
                 [--cpu CPU] [--timeout SECONDS]

The road: by default QEMU's own boot loader on SeaBIOS starts the image's setup program
(the legacy BIOS road); `--testloader [TEST LOADER OPTIONS...]` boots it through the
project's test boot loader instead, which enters the loader directly (options such as
entry=64 load=0x80000000); `--ovmf` boots it under UEFI (OVMF x64): QEMU's boot loader
starts it as a PE application. The other options apply to every road: the command line
is "earlyprintk=serial,ttyS0,115200" and --append's text, with a small initrd; --memory
and --cpu are QEMU's -m and -cpu (by default 512 MiB, 3 GiB through the test loader,
whose load addresses reach 2 GiB, and QEMU's default processor). What cannot apply is
refused before QEMU starts: two roads at once, test loader options on another road.

Ends by itself: when the kernel halts, when the setup, the loader or the test loader
refuses, when QEMU ends, or after the time-out. Exit code 0 only when "orvex: halted"
appeared.
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from efi_roads import ovmf64_args, qemu_loader_road  # noqa: E402
from harness import HALTED, Env, Run, Skip  # noqa: E402
from legacy_roads import legacy_machine  # noqa: E402
from testloader_roads import testloader_machine  # noqa: E402

CMDLINE = "earlyprintk=serial,ttyS0,115200"
ENDINGS = (HALTED, " -- System halted", "testloader: error",
           "Unable to boot - please use a kernel appropriate for your CPU.",
           "efi_main() failed!")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--image")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--append", default="", help="more command-line words")
    parser.add_argument("--memory", help="QEMU's -m (default 512, through the test loader 3G)")
    parser.add_argument("--cpu", help="QEMU's -cpu, e.g. qemu64,-lm")
    roads = parser.add_mutually_exclusive_group()
    roads.add_argument("--testloader", action="store_true",
                       help="boot through the test loader instead of the setup program")
    roads.add_argument("--ovmf", action="store_true",
                       help="boot under UEFI (OVMF x64) as a PE application")
    parser.add_argument("options", nargs="*", help="test loader options, e.g. entry=64")
    args = parser.parse_args(argv)
    build = Path(args.build)
    image = Path(args.image) if args.image else build / "orvex.img"
    if args.options and not args.testloader:
        parser.error("test loader options %r apply to the test loader only (--testloader), "
                     "not to %s" % (" ".join(args.options),
                                    "UEFI (--ovmf)" if args.ovmf else "the legacy road"))
    needed = [image] + ([build / "testloader.elf"] if args.testloader else [])
    for need in needed:
        if not need.exists():
            print("run: %s is not built" % need, file=sys.stderr)
            return 1
    initrd = bytes(range(256)) * 16
    cmdline = " ".join(filter(None, [CMDLINE, args.append]))
    # The test cases' own machines, without the monitor socket that only tests use; each
    # road keeps its own memory size unless one is given.
    memory = {"memory": args.memory} if args.memory else {}
    if args.testloader:
        options = " ".join(args.options) or "load=0x100000 entry=32"
        machine = testloader_machine(Env(build, (), {}), image, options, cmdline, initrd,
                                     cpu=args.cpu, timeout=args.timeout, qmp=False, **memory)
        road = "the test loader (%s)" % options
    elif args.ovmf:
        try:
            machine = qemu_loader_road(image, ovmf64_args(**memory), cmdline, initrd,
                                       timeout=args.timeout, qmp=False, cpu=args.cpu)
        except Skip as missing:
            print("run: %s" % missing, file=sys.stderr)
            return 1
        road = "QEMU's boot loader on OVMF x64 (the PE entry)"
    else:
        machine = legacy_machine(image, cmdline, cpu=args.cpu, initrd=initrd,
                                 timeout=args.timeout, **memory)
        road = "QEMU's boot loader on SeaBIOS"
    print("run: %s through %s, serial port:" % (image, road))
    shown = 0
    with Run(machine) as run:
        while True:
            text = run.serial()
            sys.stdout.write(text[shown:])
            sys.stdout.flush()
            shown = len(text)
            if any(e in text for e in ENDINGS) or not run.running() or run.time_left() < 0:
                break
            time.sleep(run.POLL)
        if HALTED not in text:
            print("\nrun: stopped: " + run.describe_end(), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
