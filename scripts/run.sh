#!/usr/bin/env bash
# Boots the freshly built image in QEMU and shows what the setup, the loader and the kernel
# print on the serial port. Ends by itself: when the kernel halts, on a refusal, or after a
# time-out. By default QEMU's own boot loader on SeaBIOS runs the setup program; arguments
# go to tests/qemu/run_image.py, for example
#   make run RUN_ARGS='--append "debug vga=0x0f01"'
#   make run RUN_ARGS="--testloader entry=64 load=0x80000000"
#   make run RUN_ARGS=--ovmf      (UEFI: OVMF x64 starts the image as a PE application)
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 tests/qemu/run_image.py --build "${BUILD:-build}" "$@"
