#!/usr/bin/env python3
"""Configuring a fresh build folder: as it is, with no warning; with a tool that does not
run, a missing fuzzer registry entry or a user that cannot stand in the version text, an
error that names it before anything is built. Each row configures a copy of the sources
of its own, in parallel."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

from tree import copy_sources

ROWS = [
    # (name, -D settings, file to empty in the copy, what the output must say)
    ("as it is", [], None, None),
    ("objcopy", ["CMAKE_OBJCOPY=/nonexistent/objcopy"], None,
     "objcopy does not run: CMAKE_OBJCOPY is /nonexistent/objcopy"),
    ("ld", ["CMAKE_LINKER=/nonexistent/ld"], None,
     "ld does not run: CMAKE_LINKER is /nonexistent/ld"),
    ("readelf", ["ORVEX_READELF=/nonexistent/readelf"], None,
     "readelf does not run: ORVEX_READELF is /nonexistent/readelf"),
    ("clang++ of the fuzzers", ["ORVEX_CLANGXX=/nonexistent/clang++"], None,
     "clang++ does not run: ORVEX_CLANGXX is /nonexistent/clang++"),
    ("no fuzzer registered", [], "tests/fuzz/fuzzers.cmake",
     "tests/fuzz/fuzzers.cmake registers no fuzzer"),
    ("a user with a space", ["ORVEX_BUILD_USER=a b"], None,
     "ORVEX_BUILD_USER is not a plain name: 'a b'"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True, help="the build folder, left out of the copies")
    args, defines = ap.parse_known_args()  # the build's own compilers and settings
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}

    with tempfile.TemporaryDirectory() as work:
        def configure(row):
            name, settings, emptied, want = row
            folder = os.path.join(work, str(ROWS.index(row)))
            src = os.path.join(folder, "src")
            copy_sources(args.source, src, [args.build])
            if emptied:
                open(os.path.join(src, emptied), "w").close()
            r = subprocess.run([args.cmake, "-S", src, "-B", os.path.join(folder, "build"),
                                *defines, *("-D" + s for s in settings)],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            if want is None:
                ok = r.returncode == 0 and "Warning" not in r.stdout
            else:
                ok = r.returncode != 0 and want in " ".join(r.stdout.split())
            return name, ok, r.stdout

        with concurrent.futures.ThreadPoolExecutor(len(ROWS)) as pool:
            results = list(pool.map(configure, ROWS))
    failures = 0
    for name, ok, out in results:
        print(f"{'ok  ' if ok else 'FAIL'} {name}")
        if not ok:
            print("    " + out.replace("\n", "\n    "))
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
