#!/usr/bin/env python3
"""Boots an image through the test boot loader and shows the serial output as it comes.

    run_image.py --build DIR [--image FILE] [TEST LOADER OPTIONS...]
    run_image.py --build DIR [--image FILE] --ovmf

With --ovmf the image boots under UEFI instead (OVMF x64), as a PE application that
QEMU's boot loader starts with a command line and an initrd.

Ends by itself: when the kernel halts, when the loader or the test loader refuses, when
QEMU ends, or after the time-out. Exit code 0 only when "orvex: halted" appeared.
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from efi_roads import ovmf_run_machine  # noqa: E402
from harness import DEBUG_EXIT_ARGS, HALTED, Machine, Run, Skip  # noqa: E402

CMDLINE = "earlyprintk=serial,ttyS0,115200"
ENDINGS = (HALTED, " -- System halted", "testloader: error", "efi_main() failed!")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--image")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--ovmf", action="store_true", help="boot under OVMF x64 (UEFI)")
    parser.add_argument("options", nargs="*", help="e.g. entry=64 load=0x80000000")
    args = parser.parse_args(argv)
    build = Path(args.build)
    image = Path(args.image) if args.image else build / "orvex.img"
    for need in (image,) if args.ovmf else (image, build / "testloader.elf"):
        if not need.exists():
            print("run: %s is not built" % need, file=sys.stderr)
            return 1
    options = " ".join(args.options) or "load=0x100000 entry=32"
    initrd = bytes(range(256)) * 16
    if args.ovmf:
        try:
            machine = ovmf_run_machine(image, initrd, CMDLINE, args.timeout)
        except Skip as missing:
            print("run: %s" % missing, file=sys.stderr)
            return 1
        print("run: %s under OVMF x64 (the PE entry), serial port:" % image)
        return show(machine)
    machine = Machine(
        args=["-machine", "pc", "-m", "3G", "-nic", "none", "-kernel", "testloader.elf",
              "-append", "%s -- %s" % (options, CMDLINE), "-initrd", "image,initrd",
              *DEBUG_EXIT_ARGS],
        files={"testloader.elf": build / "testloader.elf", "image": image, "initrd": initrd},
        timeout=args.timeout)
    print("run: %s through the test loader (%s), serial port:" % (image, options))
    return show(machine)


def show(machine):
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
