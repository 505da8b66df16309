"""The source tree as the build tests copy it: elsewhere, outside any checkout."""

import os
import shutil


def copy_sources(source, dest, skip=()):
    """SOURCE to DEST without version control, build folders (any folder with a
    CMakeCache.txt, and the folders in SKIP) or caches."""
    skip = {os.path.realpath(s) for s in skip}

    def ignore(folder, names):
        out = []
        for n in names:
            path = os.path.realpath(os.path.join(folder, n))
            if (n in (".git", "__pycache__") or path in skip or
                    os.path.exists(os.path.join(path, "CMakeCache.txt"))):
                out.append(n)
        return out
    shutil.copytree(source, dest, ignore=ignore, symlinks=True)
