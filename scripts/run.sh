#!/usr/bin/env bash
# Boots the freshly built image in QEMU and shows what it prints on the serial console.
echo "no bootable image yet" >&2
exit 1
