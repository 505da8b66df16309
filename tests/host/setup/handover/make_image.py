#!/usr/bin/env python3
"""A minimal boot-protocol image for QEMU's -kernel: setup.bin behind the header fields
that QEMU's boot loader reads, and the probe as the protected-mode part."""
import struct
import sys

setup = bytearray(open(sys.argv[1], "rb").read())
pm = open(sys.argv[2], "rb").read()
pm += b"\0" * (-len(pm) % 16)
sectors = (len(setup) + 511) // 512
setup += b"\0" * (sectors * 512 - len(setup))

setup[0x1F1] = sectors - 1                         # setup_sects
struct.pack_into("<I", setup, 0x1F4, len(pm) // 16)  # syssize
struct.pack_into("<H", setup, 0x1FE, 0xAA55)        # boot_flag
setup[0x200:0x202] = b"\xeb\x66"                    # jump to 0x268
setup[0x202:0x206] = b"HdrS"
struct.pack_into("<H", setup, 0x206, 0x020D)        # version 2.13
setup[0x211] = 0x01                                 # LOADED_HIGH
struct.pack_into("<H", setup, 0x212, 0x8000)        # setup_move_size
struct.pack_into("<I", setup, 0x214, 0x100000)      # code32_start
struct.pack_into("<I", setup, 0x22C, 0x7FFFFFFF)    # initrd_addr_max
struct.pack_into("<I", setup, 0x238, 0x7FF)         # cmdline_size
open(sys.argv[3], "wb").write(bytes(setup) + pm)
