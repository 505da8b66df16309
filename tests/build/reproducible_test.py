#!/usr/bin/env python3
"""Builds the images again from a copy of the sources in other folders: configured and
built a second time, as every `make` does, that folder must write no image again; built
with the first build's date (SOURCE_DATE_EPOCH, as the copy lies outside any checkout),
its images must be the first build's byte for byte."""

import argparse
import os
import shutil
import subprocess
import sys

from tree import copy_sources


def differences(a, b, limit=8):
    """cmp -l of two files: their sizes, then the first differing offsets."""
    x, y = open(a, "rb").read(), open(b, "rb").read()
    if x == y:
        return []
    lines = []
    if len(x) != len(y):
        lines.append(f"sizes {len(x)} and {len(y)}")
    diff = [i for i in range(min(len(x), len(y))) if x[i] != y[i]]
    for i in diff[:limit]:
        lines.append(f"byte {i}: {x[i]:#04x} and {y[i]:#04x}")
    if len(diff) > limit:
        lines.append(f"... {len(diff)} bytes differ")
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--jobs", required=True)
    ap.add_argument("--epoch", required=True)
    ap.add_argument("--image", action="append", required=True, metavar="TARGET=FILE")
    args, defines = ap.parse_known_args()
    images = dict(i.split("=", 1) for i in args.image)

    work = os.path.realpath(args.work)
    src, build = os.path.join(work, "src"), os.path.join(work, "build")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copy_sources(args.source, src, {os.path.realpath(args.build), work})

    env = dict(os.environ)
    for v in ("SOURCE_DATE_EPOCH", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"):  # no jobserver here
        env.pop(v, None)

    def configure_and_build(**more_env):
        for cmd in ([args.cmake, "-S", src, "-B", build, *defines],
                    [args.cmake, "--build", build, "-j", args.jobs, "--target", *images]):
            r = subprocess.run(cmd, env=dict(env, **more_env), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
            if r.returncode:
                sys.stdout.write(r.stdout)
                sys.exit(f"FAIL: {' '.join(cmd)} exited {r.returncode}")

    def stamps():
        return {rel: os.stat(os.path.join(build, rel)).st_mtime_ns for rel in images.values()}

    # Outside a checkout the date is fixed: a second configure and build, as every `make`
    # runs them, write no image again.
    configure_and_build()
    before = stamps()
    configure_and_build()
    failed = False
    for rel, stamp in sorted(stamps().items()):
        if stamp != before[rel]:
            print(f"{rel}: built again although nothing changed")
            failed = True

    # With the first build's date the bytes are the first build's.
    configure_and_build(SOURCE_DATE_EPOCH=args.epoch)
    for target, rel in sorted(images.items()):
        first, second = os.path.join(args.build, rel), os.path.join(build, rel)
        lines = differences(first, second)
        print(f"{rel}: {'differs' if lines else 'same bytes'} ({target})")
        for line in lines:
            print("    " + line)
        failed |= bool(lines)

    if failed:
        sys.exit("FAIL")
    shutil.rmtree(work)
    print(f"{len(images)} images: the same bytes from other folders, none built twice")


if __name__ == "__main__":
    main()
