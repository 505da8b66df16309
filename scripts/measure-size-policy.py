#!/usr/bin/python3
"""Measures what each flag of the size policies in cmake/Flavours.cmake saves, and prints
the table that the policies' comments carry.

Each row builds the image in a scratch build folder of its own with one flag dropped from
its program's final list (a size level has the other one, -Os or -Oz, put in its place, so
the row says what it gains over that one), set through the cache setting
ORVEX_<PROGRAM>_SIZE_POLICY_OVERRIDE; a folder with every list whole is the reference. What
a row saves is its size minus the reference's, in bytes of:
  setup   setup.bin, the setup program's part of the image;
  loader  the image less the setup and the payload: the loader, zlib and the EFI stub,
  efi     which share one link.
A row also says whether the build's own checks still hold without the flag: the setup's
link assertions (first sector, sector count, segment), the image's overhead budget and the
image check. A flag that a check needs has its reason there; a setup that fails its link
assertions is measured by linking it again past them (in Ninja's build folders, which this
uses where ninja is installed).

  scripts/measure-size-policy.py [--jobs N] [--keep DIR]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POLICIES = ("SETUP", "LOADER", "EFI")
SECTOR = 512


def read_policies():
    """The final lists of cmake/Flavours.cmake, in their order."""
    text = open(os.path.join(ROOT, "cmake", "Flavours.cmake")).read()
    text = re.sub(r"#.*", "", text)
    lists = {}
    for program in POLICIES:
        m = re.search(rf"set\(ORVEX_{program}_SIZE_POLICY\s([^)]*)\)", text)
        if not m:
            sys.exit(f"measure-size-policy: no ORVEX_{program}_SIZE_POLICY in cmake/Flavours.cmake")
        lists[program] = m.group(1).split()
    return lists


# An optimisation level cannot go: the row puts the other size level in its place.
OTHER_LEVEL = {"-Oz": "-Os", "-Os": "-Oz"}


def variants(lists):
    """(program, flag, override list) for each row; the reference has no program."""
    yield None, None, None
    for program, flags in lists.items():
        for i, flag in enumerate(flags):
            rest = flags[:i] + flags[i + 1:]
            if flag in OTHER_LEVEL:
                rest = flags[:i] + [OTHER_LEVEL[flag]] + flags[i + 1:]
            if not rest:
                sys.exit(f"measure-size-policy: {program} without {flag} would be empty")
            yield program, flag, rest


# Messages by which the build's checks refuse: the linker's assertions and other errors,
# the image step's and the image check's.
FAILURE = re.compile(r"(?:\bld: |mkimage: |check-image: )(.*)")
MKIMAGE = re.compile(r"payload (\d+), overhead (\d+) bytes .*?, (\d+) setup sectors")


def build(folder, program, override, jobs):
    configure = ["cmake", "-S", ROOT, "-B", folder, "-DORVEX_FULL_SIZE=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if program:
        configure.append(f"-DORVEX_{program}_SIZE_POLICY_OVERRIDE={';'.join(override)}")
    run = subprocess.run(configure, capture_output=True, text=True)
    if run.returncode:
        sys.exit(f"measure-size-policy: configuring {folder} failed:\n{run.stdout}{run.stderr}")
    run = subprocess.run(["cmake", "--build", folder, "--target", "orvex_image", f"-j{jobs}"],
                         capture_output=True, text=True)
    log = run.stdout + run.stderr
    result = {"ok": run.returncode == 0, "failures": []}
    for line in log.splitlines():
        m = FAILURE.search(line)
        if m and not line.rstrip().endswith(": ok") and " ok (" not in line:
            text = m.group(1).strip()
            if text not in result["failures"]:
                result["failures"].append(text)
    if not result["ok"] and not result["failures"]:
        result["failures"].append("the build failed (see " + folder + ")")
    setup_bin = os.path.join(folder, "setup.bin")
    if not os.path.exists(setup_bin):
        link_past_assertions(folder)
    if os.path.exists(setup_bin):
        result["setup"] = os.path.getsize(setup_bin)
    m = MKIMAGE.search(log)  # printed before the budget is checked
    if m:
        overhead, sectors = int(m.group(2)), int(m.group(3))
        result["loader"] = result["efi"] = overhead - (sectors + 1) * SECTOR
        result["overhead"] = overhead
    return result


def link_past_assertions(folder):
    """A setup that fails its link assertions still has a size: its link again, with the
    linker keeping what it made (Ninja's folders say their commands; others give no row)."""
    if not os.path.exists(os.path.join(folder, "build.ninja")):
        return
    commands = subprocess.run(["ninja", "-C", folder, "-t", "commands", "setup_bin"],
                              capture_output=True, text=True).stdout
    cxx = compiler_path(folder)
    for line in commands.splitlines():
        if f"-o {folder}/setup.elf" in line:
            subprocess.run(line.replace(f"{cxx} ", f"{cxx} -Wl,--noinhibit-exec ", 1),
                           shell=True, capture_output=True)


def compiler_path(folder):
    cache = open(os.path.join(folder, "CMakeCache.txt")).read()
    return re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)


def compiler(folder):
    cxx = compiler_path(folder)
    linker = subprocess.run([cxx, "-Wl,--version"], capture_output=True, text=True).stdout
    return (subprocess.run([cxx, "--version"], capture_output=True, text=True)
            .stdout.splitlines()[0] + ", " + linker.splitlines()[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                    help="builds at a time (each with two compile jobs)")
    ap.add_argument("--keep", metavar="DIR", help="build in DIR and keep the folders")
    args = ap.parse_args()

    lists = read_policies()
    rows = list(variants(lists))
    top = args.keep or tempfile.mkdtemp(prefix="orvex-size-policy-")
    os.makedirs(top, exist_ok=True)
    folders = [os.path.join(top, "reference" if p is None else
                            f"{p.lower()}{re.sub(r'[^A-Za-z0-9]+', '_', f)}")
               for p, f, _ in rows]
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda r, d: build(d, r[0], r[2], 2), rows, folders))
        ref = results[0]
        if not ref["ok"]:
            sys.exit("measure-size-policy: the build with every policy whole fails: " +
                     "; ".join(ref["failures"]))

        print(f"Size policies of cmake/Flavours.cmake, {compiler(folders[0])}, by "
              "scripts/measure-size-policy.py:")
        print("each row drops one flag from its program's list (a size level: the other one "
              "in its place) and builds the image again.")
        print(f"Bytes saved of setup.bin for the setup (with every flag {ref['setup']}), of the "
              f"image less the setup and the payload for the loader and the stub (with every "
              f"flag {ref['loader']}; overhead {ref['overhead']}).")
        print()
        print(f"| {'policy':6} | {'flag':28} | {'saves':>5} | checks without it")
        print(f"|{'-' * 8}|{'-' * 30}|{'-' * 7}|{'-' * 20}")
        for (program, flag, _), result in zip(rows[1:], results[1:]):
            key = program.lower()
            saves = f"{result[key] - ref[key]:5}" if key in result else "    -"
            checks = "pass" if result["ok"] else "FAIL: " + "; ".join(result["failures"])
            name = flag + (f" (vs {OTHER_LEVEL[flag]})" if flag in OTHER_LEVEL else "")
            print(f"| {key:6} | {name:28} | {saves} | {checks}")
    finally:
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)


main()
