"""The UEFI roads: the PE entry under OVMF x64 (QEMU's boot loader and a FAT folder),
the 32-bit hand-over entry under 32-bit OVMF (mixed mode) and the 64-bit hand-over
entry (QEMU's boot loader on an image whose "MZ" is zeroed). Each case boots the image
and compares the kernel's report."""

import struct
from pathlib import Path

import report
from harness import (HALTED, Cases, Failure, Machine, Problems, Run, Skip, cpu_args, initrd_bytes,
                     want_initrd)

CASES = Cases()
case = CASES.add

OVMF64 = Path("/usr/share/ovmf/OVMF.fd")
OVMF32_CODE = Path("/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")
OVMF32_VARS = Path("/usr/share/OVMF/OVMF32_VARS_4M.fd")
CMDLINE = "earlyprintk=serial,ttyS0,115200 orvex.test=efi"
LOADER_EFI = 0x21  # type_of_loader that the stub's own block carries
BP_CODE32_START = 0x214
LOWEST_OUTPUT = 0x1000000  # the loader never inflates below 16 MiB


def firmware(path):
    if not path.exists():
        raise Skip("%s is not installed (ovmf, ovmf-ia32)" % path)
    return path


def ovmf64_args(memory="512"):
    return ["-m", memory, "-bios", "OVMF.fd", "-nic", "none"], {"OVMF.fd": firmware(OVMF64)}


def ovmf32_args():
    args = ["-m", "512", "-machine", "q35,smm=on",
            "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=code.fd",
            "-drive", "if=pflash,format=raw,unit=1,file=vars.fd", "-nic", "none"]
    return args, {"code.fd": firmware(OVMF32_CODE), "vars.fd": firmware(OVMF32_VARS)}


def check(r, efi, cmdline, initrd, loader=None, segments_crc=None):
    with Problems() as want:
        want(r.efi is not None and r.efi.startswith("efi " + efi),
             "efi line %r, not %s" % (r.efi, efi))
        want(r.cmdline == cmdline, "cmdline %r, not %r" % (r.cmdline, cmdline))
        if initrd is not None:
            want_initrd(want, r, initrd)
        want(len(r.e820) >= 2 and r.alt_mem_k == 32768, "e820 %r alt_mem_k %d"
             % (r.e820, r.alt_mem_k))
        want(r.lfb is not None and r.screen[3] == 0x70, "no frame buffer described")
        want(r.entry % 0x200000 == 0 and r.entry >= 0x1000000, "entry 0x%x" % r.entry)
        if loader is not None:
            want(r.loader == loader, "loader 0x%02x" % r.loader)
        if segments_crc is not None:
            want(r.segments_crc == segments_crc, "segments crc32 0x%08x, the ELF's is 0x%08x"
                 % (r.segments_crc, segments_crc))


def check_placement(run, r):
    """The loader inflates in place, inside the run the stub reserved for the image: the
    block's code32_start (read from guest memory after the halt) is the kernel's entry,
    at or above the lowest output address."""
    code32_start, = struct.unpack("<I", run.memory(r.boot_params + BP_CODE32_START, 4))
    if code32_start != r.entry or code32_start < LOWEST_OUTPUT:
        raise Failure("code32_start 0x%x, kernel entry 0x%x: the kernel was not inflated "
                      "where the image lies" % (code32_start, r.entry))


def qemu_loader_road(image, firmware_args, append, initrd, timeout=90, qmp=True, cpu=None):
    """QEMU's boot loader on the firmware: the PE entry, or the hand-over entry of an
    image that is no PE application. `make run RUN_ARGS=--ovmf` boots this way too."""
    args, files = firmware_args
    files = {**files, "image": image, "initrd": initrd}
    return Machine(args=[*args, "-kernel", "image", "-append", append, "-initrd", "initrd",
                         *cpu_args(cpu)], files=files, qmp=qmp, timeout=timeout)


def boot_checked(machine, **expect):
    with Run(machine) as run:
        run.require_output(HALTED, "the kernel did not halt")
        run.require_running()
        r = report.parse(run.serial())
        check(r, **expect)
        check_placement(run, r)


def pe(env, full=False, append=CMDLINE):
    image = env.full_image() if full else env.image()
    initrd = initrd_bytes()
    # QEMU's boot loader on OVMF adds the initrd option to the load options.
    boot_checked(qemu_loader_road(image, ovmf64_args(), append, initrd,
                                  timeout=150 if full else 90),
                 efi="EL64", cmdline=append + " initrd=initrd", initrd=initrd,
                 loader=LOADER_EFI, segments_crc=env.full_elf_crc() if full else None)


def handover32(env, full=False):
    image = env.full_image() if full else env.image()
    initrd = initrd_bytes()
    boot_checked(qemu_loader_road(image, ovmf32_args(), CMDLINE, initrd,
                                  timeout=200 if full else 120),
                 efi="EL32", cmdline=CMDLINE, initrd=initrd,
                 segments_crc=env.full_elf_crc() if full else None)


def handover64(env):
    data = bytearray(Path(env.image()).read_bytes())
    data[0:2] = b"\0\0"  # no longer a PE application: the hand-over entry is used
    initrd = initrd_bytes()
    boot_checked(qemu_loader_road(bytes(data), ovmf64_args(), CMDLINE, initrd),
                 efi="EL64", cmdline=CMDLINE, initrd=initrd)


case("efi_pe_ovmf64")(pe)
case("efi_pe_ovmf64_nochunk")(lambda env: pe(env, append=CMDLINE + " efi=nochunk"))
case("efi_handover32_ovmf32")(handover32)
case("efi_handover64_ovmf64")(handover64)
case("efi_full_pe_ovmf64")(lambda env: pe(env, full=True))
case("efi_full_handover32_ovmf32")(lambda env: handover32(env, full=True))


@case("efi_pe_fat_two_initrds")
def fat_two_initrds(env):
    """The shell starts the image from a FAT folder; two initrd= options arrive as
    one initrd, in command-line order."""
    a, b = initrd_bytes(30001, 2), initrd_bytes(40003, 3)
    options = CMDLINE + r" initrd=\boot\a.img initrd=/b.img"
    args, files = ovmf64_args()
    files = {**files, "fat/orvex.efi": env.image(), "fat/boot/a.img": a,
             "fat/b.img": b, "fat/startup.nsh": ("fs0:\\orvex.efi %s\r\n" % options).encode()}
    machine = Machine(args=[*args, "-drive", "format=raw,file=fat:rw:fat"], files=files,
                      qmp=True, timeout=120)
    with Run(machine) as run:
        run.require_output(HALTED, "the kernel did not halt")
        r = report.parse(run.serial())
        # The shell hands over the whole command, the program's name first.
        check(r, efi="EL64", cmdline=r.cmdline, initrd=a + b)
        if not r.cmdline.endswith(options):
            raise Failure("cmdline %r" % r.cmdline)
        check_placement(run, r)


@case("efi_pe_missing_initrd")
def missing_initrd(env):
    """A missing initrd file is named and the kernel is never reached."""
    args, files = ovmf64_args()
    machine = Machine(args=[*args, "-kernel", "image", "-append", CMDLINE + " initrd=nothere"],
                      files={**files, "image": env.image()}, timeout=60)
    with Run(machine) as run:
        run.require_output(lambda t: t.count("Failed to open file: nothere") >= 2,
                           "no message about the missing file")
        run.settle(3)
        text = run.serial()
        # The firmware console's escape sequences may share the first line.
        at = 0
        for message in ("Failed to open file: nothere\n",
                        "Trying to load files to higher address\n",
                        "Failed to open file: nothere\n"):
            at = text.find(message, at)
            if at < 0:
                raise Failure("expected in order: %r" % message)
            at += len(message)
        if "orvex: report" in text or "Decompressing" in text:
            raise Failure("the boot went on without its initrd")

