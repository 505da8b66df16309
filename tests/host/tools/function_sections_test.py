#!/usr/bin/python3
"""`mkimage function-sections` on objects built the way Debian builds zlib (one .text):
the split object must behave exactly like the original, let --gc-sections drop what
nothing calls, and refuse what it cannot split with certainty."""

import os
import subprocess
import sys
import tempfile

mkimage, cc = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="function-sections-")
failures = []

# Everything that ties one function to another inside a single .text: a static helper
# called from two functions (the assembler resolves those calls, no relocation record),
# its address taken (lea), a jump table, function pointers in data, strings, data, bss,
# and one function nothing calls, between two that are kept.
FIXTURE = r"""
static int counter;
int scale = 3;
static const char *const words[] = {"zero", "one", "two"};
__attribute__((noinline)) static int helper(int x) { return x * scale + counter++; }
__attribute__((noinline)) static int twice(int x) { return 2 * x; }
static int (*const table[])(int) = {helper, twice};
__attribute__((noinline)) int apply(int (*f)(int), int x) { return f(x) + 1; }
int by_case(int c, int x) {
    switch (c) {
    case 0: return helper(x);
    case 1: return x + 11;
    case 2: return x * 7;
    case 3: return x - 5;
    case 4: return x << 3;
    case 5: return x ^ 0x77;
    case 6: return helper(x + 1);
    case 7: return words[x % 3][0];
    default: return -1;
    }
}
int never_called(int x) { return helper(x) ^ 0x5a5a; }
int run(int x) {
    int sum = 0;
    for (int c = 0; c < 9; ++c) sum = sum * 31 + by_case(c, x);
    return sum + apply(helper, x) + table[x & 1](x) + apply(twice, x);
}
"""

MAIN = r"""
#include <stdio.h>
int run(int);
int main(void) {
    for (int x = 0; x < 8; ++x) printf("%d\n", run(x));
    return 0;
}
"""


def sh(*args, check=True):
    r = subprocess.run(args, capture_output=True, text=True, cwd=work)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n{r.stdout}{r.stderr}")
    return r


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def split(obj, out):
    return sh(mkimage, "function-sections", obj, out, check=False)


def symbols(exe):
    return sh("nm", exe).stdout


write("fixture.c", FIXTURE)
write("main.c", MAIN)
sh(cc, "-O2", "-c", "main.c", "-o", "main.o")

# Debian's zlib is position-independent code, with no cold parts split off into their own
# section and no tail call that is a short jump to a nearby static function (refused, see
# below); the other mode has absolute jump tables.
for mode in ("-fPIC", "-fno-pic"):
    orig = f"fixture{mode}.o"
    sh(cc, "-O2", mode, "-fno-function-sections", "-fno-reorder-blocks-and-partition",
       "-fno-optimize-sibling-calls", "-c", "fixture.c", "-o", orig)
    r = split(orig, f"split{mode}.S")
    if r.returncode != 0:
        failures.append(f"{mode}: refused: {r.stderr.strip()}")
        continue
    if "helper" not in r.stdout:
        failures.append(f"{mode}: the resolved calls to helper were not reported: {r.stdout!r}")
    sh(cc, "-c", f"split{mode}.S", "-o", f"split{mode}.o")
    outputs = {}
    for obj in (orig, f"split{mode}.o"):
        for gc in ("", "-Wl,--gc-sections"):
            exe = f"{obj}{gc and '.gc'}.exe"
            sh(cc, "-no-pie", "main.o", obj, *([gc] if gc else []), "-o", exe)
            outputs[(obj, gc)] = (sh(os.path.join(work, exe)).stdout, symbols(exe))
    expected = outputs[(orig, "")][0]
    for (obj, gc), (out, syms) in outputs.items():
        if out != expected:
            failures.append(f"{mode}: {obj} {gc or 'no gc'} computes other results")
    if "never_called" in outputs[(f"split{mode}.o", "-Wl,--gc-sections")][1]:
        failures.append(f"{mode}: the function nothing calls survived --gc-sections")
    if "never_called" not in outputs[(orig, "-Wl,--gc-sections")][1]:
        failures.append(f"{mode}: the fixture no longer shows the fault (one .text kept whole)")

# What cannot be split with certainty, each as a small assembly object.
FUNC = "\t.type {0},@function\n{0}:\n"
refusals = [
    ("a short branch from one function to the next",
     "\t.text\n" + FUNC.format("a") + "\tjmp b\n" + FUNC.format("b") + "\tret\n",
     "short branch"),
    ("a branch into the middle of a function",
     "\t.text\n" + FUNC.format("a") + "\tcall b+1\n\tret\n" + FUNC.format("b") + "\tnop\n\tret\n",
     "lands inside"),
    ("bytes before the first function",
     "\t.text\n\tnop\n" + FUNC.format("f") + "\tret\n",
     "before its first function"),
    ("a PC-relative reference from data that no code uses as a table",
     "\t.text\n" + FUNC.format("a") + "\tret\n\t.balign 16\n" + FUNC.format("b") + "\tret\n"
     "\t.section .rodata\n\t.long b - .\n",
     "no code uses as a jump table"),
    ("a jump table entry outside the function that uses the table",
     "\t.text\n" + FUNC.format("a") + "\tlea .Ltab(%rip), %rax\n\tret\n\t.balign 16\n"
     + FUNC.format("b") + "\tret\n\t.section .rodata\n.Ltab:\n\t.long b - .Ltab\n",
     "does not land in the function"),
    ("a second executable section",
     "\t.text\n" + FUNC.format("a") + "\tret\n\t.section .text.more,\"ax\",@progbits\n"
     + FUNC.format("b") + "\tret\n",
     "besides .text"),
    ("a relocation type it does not know",
     "\t.text\n" + FUNC.format("a") + "\tmovl %fs:v@tpoff, %eax\n\tret\n",
     "relocation type"),
]
for name, asm, expect in refusals:
    src = write("refuse.s", asm)
    sh(cc, "-c", src, "-o", "refuse.o")
    r = split("refuse.o", "refuse.S")
    if r.returncode == 0 or expect not in r.stderr:
        failures.append(f"{name}: not refused with '{expect}' (rc {r.returncode}, {r.stderr!r})")

# A linked program is not a relocatable object.
r = split("fixture-fPIC.o.exe", "x.S")
if r.returncode == 0 or "not a relocatable object" not in r.stderr:
    failures.append(f"a linked program was not refused: {r.stderr!r}")

for f in failures:
    print("FAIL:", f)
print(f"function-sections: {len(failures)} failures")
sys.exit(1 if failures else 0)
