"""The test loader's road: the project's own multiboot program, started by QEMU's -kernel
in 32-bit protected mode, enters an image's 32-bit or 64-bit entry with a block it built.
Its own checks run on its fixture image (fixture_*), which reports what it was handed;
image_roads.py boots the real image on the same road."""

import re
import struct

from harness import (DEBUG_EXIT_ARGS, HALTED, Cases, Failure, Machine, Problems, Run, boot,
                     cpu_args, find_in_order, header, initrd_bytes, logged, output_address,
                     want_covered)

CASES = Cases()
case = CASES.add


def testloader_machine(env, image, options, cmdline, initrd=None, cpu=None, timeout=60,
                       qmp=True, memory="3G"):
    """The test loader with `image` as its first module; 3 GiB by default, so that load
    addresses at 2 GiB lie in memory."""
    files = {"testloader.elf": env.testloader, "image": image}
    modules = "image"
    if initrd is not None:
        files["initrd"] = initrd
        modules += ",initrd"
    args = ["-machine", "pc", "-m", memory, "-nic", "none", "-kernel", "testloader.elf",
            "-append", "%s -- %s" % (options, cmdline), "-initrd", modules, *DEBUG_EXIT_ARGS,
            *cpu_args(cpu)]
    return Machine(args=args, files=files, qmp=qmp, timeout=timeout)


TESTLOADER_LINE = re.compile(
    r"testloader: (entry32|entry64) 0x([0-9a-f]{8}) block 0x([0-9a-f]{8}) "
    r"output 0x([0-9a-f]{8})")


def testloader_line(text):
    m = find_in_order(text, [TESTLOADER_LINE])[0]
    return {"entry": m.group(1), "target": int(m.group(2), 16), "block": int(m.group(3), 16),
            "output": int(m.group(4), 16)}


def until_halted_or_refused(text):
    return HALTED in text or "testloader: error" in text or "System halted" in text


# -- the fixture image: the test loader checked on its own -----------------------------------

FIXTURE_CMDLINE = "earlyprintk=serial,ttyS0,115200 fixture \"quoted\" words"
BLOCK = 4096


def fixture_expected_block(file_header, opt, facts):
    """The block that the test loader must hand over, with the fields it fills taken
    from what the fixture saw where only their presence can be checked."""
    seen = facts["block"]
    want = bytearray(BLOCK)
    if opt.get("sentinel"):
        want[:0x268] = file_header[:0x268]
        want[0x0c0:0x0cc] = b"\xff" * 12  # stale high halves
        want[0x1eb] = 0xff                # stale keyboard byte
    else:
        want[0x1f1:0x268] = file_header[0x1f1:0x268]
    struct.pack_into("<I", want, 0x214, opt["load"])
    want[0x211] |= (0x40 if opt.get("keep_segments") else 0) | (0x02 if opt.get("kaslr") else 0)
    if opt.get("align"):
        struct.pack_into("<I", want, 0x230, opt["align"])
    for off in (0x228, 0x218):  # cmd_line_ptr, ramdisk_image: where the loader put them
        want[off:off + 4] = seen[off:off + 4]
    struct.pack_into("<I", want, 0x21c, facts["initrd_size"])
    count = seen[0x1e8]
    want[0x1e8] = count
    want[0x2d0:0x2d0 + 20 * count] = seen[0x2d0:0x2d0 + 20 * count]
    if facts["entry"] == "entry32":  # the fixture's own call through the block's stack
        want[0x1e4:0x1e8] = seen[0x1e4:0x1e8]
    return want


def e820_of(block):
    count = block[0x1e8]
    return [struct.unpack_from("<QQI", block, 0x2d0 + 20 * i) for i in range(count)]


def run_fixture(env, load, entry, **opt):
    opt["load"] = load
    initrd = initrd_bytes(5000, seed=load)
    words = ["load=0x%x" % load, "entry=%d" % entry]
    words += [w for k, w in (("sentinel", "sentinel"), ("keep_segments", "keep-segments"),
                             ("kaslr", "kaslr")) if opt.get(k)]
    if opt.get("align"):
        words.append("align=0x%x" % opt["align"])
    machine = testloader_machine(env, env.fixture, " ".join(words), FIXTURE_CMDLINE, initrd)
    mode = "entry%d" % entry
    hexnum = "([0-9a-f]{8})"
    if entry == 32:
        first = re.compile("fixture: entry32 at %s esi %s cs %s ds %s ss %s eflags %s cr0 %s"
                           % ((hexnum,) * 7))
    else:
        first = re.compile("fixture: entry64 at ([0-9a-f]{16}) rsi ([0-9a-f]{16}) cr0 %s "
                           "cr3 %s cr4 %s efer %s" % ((hexnum,) * 4))
    expected = [TESTLOADER_LINE, first, re.compile("fixture: block ([0-9a-f]{8192})"),
                'fixture: cmdline "%s"' % FIXTURE_CMDLINE,
                re.compile("fixture: initrd ([0-9a-f]+)")]
    if entry == 64:
        expected.append(re.compile("fixture: top ([0-9a-f]{32})"))
    expected.append("fixture: halted")
    text, found = boot(machine, expected, until="fixture: halted")
    tl = testloader_line(text)
    regs = [int(x, 16) for x in found[1].groups()]
    block = bytes.fromhex(found[2].group(1))
    facts = {"entry": mode, "block": block, "initrd_size": len(initrd)}
    fh = header(env.fixture)
    align = opt.get("align") or fh["kernel_alignment"]
    out = output_address(load, align)

    with logged(text), Problems() as want:
        want(tl["entry"] == mode and tl["target"] == load + (0 if entry == 32 else 0x200),
             "test loader entered %s at 0x%x" % (tl["entry"], tl["target"]))
        want(tl["output"] == out, "test loader's output 0x%x, not 0x%x" % (tl["output"], out))
        want(regs[0] == load, "entry ran at 0x%x, not 0x%x" % (regs[0], load))
        want(regs[1] == tl["block"], "block register 0x%x, not 0x%x" % (regs[1], tl["block"]))
        if entry == 32:
            cs, ds, ss, eflags, cr0 = regs[2:]
            data = 0x28 if opt.get("keep_segments") else 0x18
            want(cs == 0x10 and ds == data and ss == data,
                 "selectors cs 0x%x ds 0x%x ss 0x%x" % (cs, ds, ss))
            want(not eflags & 0x200, "interrupts on at entry32")
            want(cr0 & 1 and not cr0 & 0x80000000,
                 "cr0 0x%x: not protected mode without paging" % cr0)
        else:
            cr0, cr3, cr4, efer = regs[2:]
            want(cr0 & 0x80000001 == 0x80000001 and cr4 & 0x20 and efer & 0x500 == 0x500,
                 "not in long mode: cr0 0x%x cr4 0x%x efer 0x%x" % (cr0, cr4, efer))
        expected_block = fixture_expected_block(fh["bytes"], opt, facts)
        for i in range(BLOCK):
            if block[i] != expected_block[i]:
                want(False, "block byte 0x%03x is 0x%02x, not 0x%02x"
                     % (i, block[i], expected_block[i]))
                break
        want(bytes.fromhex(found[4].group(1)) == initrd[:64], "initrd bytes differ")
        e820 = e820_of(block)
        want(len(e820) >= 2, "only %d E820 entries" % len(e820))
        want_covered(want, e820, load, out + fh["init_size"])


for _entry, _load in ((32, 0x100000), (32, 0x1200000), (32, 0x80000000),
                      (64, 0x100000), (64, 0x80000000)):
    case("fixture_entry%d_0x%x" % (_entry, _load))(
        lambda env, e=_entry, a=_load: run_fixture(env, a, e))
case("fixture_sentinel_entry32")(lambda env: run_fixture(env, 0x1000000, 32, sentinel=True))
case("fixture_sentinel_entry64")(lambda env: run_fixture(env, 0x1000000, 64, sentinel=True))
case("fixture_keep_segments")(lambda env: run_fixture(env, 0x1000000, 32, keep_segments=True))
case("fixture_align_kaslr")(
    lambda env: run_fixture(env, 0x1001000, 64, align=0x1000, kaslr=True))


@case("testloader_refuses_overlap")
def testloader_refuses_overlap(env):
    machine = testloader_machine(env, env.fixture, "load=0x6000000", "x")
    with Run(machine) as run:
        run.wait_for(lambda t: not run.running() or "error" in t, timeout=30)
        run.settle(5)
        find_in_order(run.serial(),
                      ["testloader: error: image's memory overlaps the test loader"])
        if run.exit_code() != (0x7e << 1) | 1:
            raise Failure("test loader did not end QEMU: " + run.describe_end())
