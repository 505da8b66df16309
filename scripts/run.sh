#!/usr/bin/env bash
# Boots the freshly built image through the test boot loader in QEMU and shows what the
# loader and the kernel print on the serial port. Ends by itself: when the kernel halts,
# on a refusal, or after a time-out. Arguments are test loader options, for example
#   make run RUN_ARGS="entry=64 load=0x80000000"
# or --ovmf, which boots the image under UEFI (OVMF x64) as a PE application instead:
#   make run RUN_ARGS=--ovmf
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 tests/qemu/run_image.py --build "${BUILD:-build}" "$@"
