"""The symbols of an ELF file as the build's own reader finds them, through its elf_symbols
tool, for the test scripts."""

import collections
import subprocess

Symbol = collections.namedtuple("Symbol", "value size offset")  # offset: None without bytes


def read_symbols(tool, elf, *names):
    """name -> Symbol; the tool refuses a name the file does not define."""
    out = subprocess.run([tool, elf, *names], check=True, capture_output=True, text=True)
    return {f[0]: Symbol(*(None if n == "-" else int(n, 16) for n in f[1:]))
            for f in (line.split() for line in out.stdout.splitlines())}


def symbol_values(tool, elf, *names):
    """name -> value."""
    return {name: s.value for name, s in read_symbols(tool, elf, *names).items()}
