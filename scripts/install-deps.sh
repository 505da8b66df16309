#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those missing.
set -euo pipefail

packages=(
    make cmake g++ gcc binutils            # the build and the freestanding programs
    clang libclang-rt-14-dev               # libFuzzer for the fuzz tests
    clang-format                           # the one layout of the tree, checked by a test
    libgtest-dev libgmock-dev libbenchmark-dev  # host tests and benchmarks
    zlib1g-dev                             # inflate in the loader, gzip and CRC-32 in the build
    python3 python3-pefile                 # the independent PE reader of the image check
    qemu-system-x86 seabios ovmf ovmf-ia32 # the firmware and machines of the end-to-end tests
    mtools dosfstools                      # FAT folders for the UEFI tests
    netpbm                                 # screen pictures from QEMU's monitor
    python3-unicorn                        # runs the setup's real-mode entry in the host tests
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    # A fresh machine may have no package lists yet.
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
