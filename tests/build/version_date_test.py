#!/usr/bin/env python3
"""The kernel version text's date, as the build takes it for a source tree: the dates
here are worked out by hand, not by the code under test."""

import os
import shutil
import subprocess
import sys
import tempfile

cmake, script = sys.argv[1:3]
git = shutil.which("git")


def date_of(folder, epoch=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    r = subprocess.run([cmake, f"-DSOURCE_DIR={folder}", "-P", script], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout.strip()


def checkout(folder, when):
    """A repository in FOLDER whose one commit was made at WHEN (seconds)."""
    env = dict(os.environ, GIT_COMMITTER_DATE=f"@{when} +0100",
               GIT_AUTHOR_DATE="@1 +0000")  # the commit's time, not the author's, counts
    g = [git, "-C", folder, "-c", "user.name=b", "-c", "user.email=b@b"]
    for cmd in (["init", "-q"], ["commit", "-q", "--allow-empty", "-m", "one"]):
        subprocess.run(g + cmd, env=env, check=True)


failures = 0
with tempfile.TemporaryDirectory() as tmp:
    plain = os.path.join(tmp, "plain")
    repo = os.path.join(tmp, "repo")
    nested = os.path.join(repo, "nested")
    for d in (plain, repo):
        os.makedirs(d)
    rows = [
        # (name, folder, SOURCE_DATE_EPOCH, expected date)
        ("epoch 0, a one-digit day unpadded", plain, "0", "Thu Jan 1 00:00:00 UTC 1970"),
        ("a two-digit day, in UTC", plain, "1700000000", "Tue Nov 14 22:13:20 UTC 2023"),
        ("outside a checkout: the fixed date", plain, None, "Thu Jan 1 00:00:00 UTC 2026"),
    ]
    if git:
        checkout(repo, 1234567890)
        os.makedirs(nested)
        rows += [
            ("a checkout: its last commit's time", repo, None, "Fri Feb 13 23:31:30 UTC 2009"),
            ("SOURCE_DATE_EPOCH before the commit", repo, "86399", "Thu Jan 1 23:59:59 UTC 1970"),
            ("inside another checkout: the fixed date", nested, None,
             "Thu Jan 1 00:00:00 UTC 2026"),
        ]
    else:
        print("SKIP the checkout rows: git is not installed")
    for name, folder, epoch, want in rows:
        rc, got = date_of(folder, epoch)
        ok = rc == 0 and got == want
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {got!r}" + ("" if ok else f", want {want!r}"))
        failures += not ok

    rc, out = date_of(plain, "yesterday")
    ok = rc != 0 and "SOURCE_DATE_EPOCH is not a number of seconds: 'yesterday'" in out
    print(f"{'ok  ' if ok else 'FAIL'} a date that is not a number is refused" +
          ("" if ok else f": exit {rc}, {out!r}"))
    failures += not ok

sys.exit(1 if failures else 0)
