#!/usr/bin/env bash
# run.sh IMAGE CASE: boots IMAGE with QEMU's boot loader and checks the serial log.
#   handover - a 64-bit processor: the probe must report "handover ok"
#   no-lm    - a processor without long mode: the setup refuses it and halts
set -u
image=$1
case=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$image" "$dir/image"
cpu=qemu64
[ "$case" = no-lm ] && cpu=qemu64,-lm
limit=10
[ "$case" = no-lm ] && limit=5  # the setup halts: QEMU runs until the limit
timeout $limit qemu-system-x86_64 -cpu "$cpu" -m 256 -kernel "$dir/image" \
    -append "earlyprintk=serial debug" -display none -no-reboot -nic none \
    -serial "file:$dir/serial.txt" -device isa-debug-exit,iobase=0xf4,iosize=0x04
rc=$?
log=$(tr -d '\r' < "$dir/serial.txt" 2>/dev/null)
fail() {
    echo "FAIL ($case, qemu exit $rc): $1"
    echo "--- serial log ---"
    echo "$log"
    exit 1
}
case $case in
handover)
    # The probe writes 0x10 to the exit port: QEMU exits with (0x10 << 1) | 1.
    [ $rc -eq 33 ] || fail "the probe did not end QEMU with its pass code"
    # Console output (int 0x10) before memory detection (int 0x15): the patched
    # interrupt number follows each call.
    grep -qx "early console in setup code" <<<"$log" || fail "no debug note"
    grep -qx "handover ok" <<<"$log" || fail "no 'handover ok'"
    ;;
no-lm)
    [ $rc -eq 124 ] || fail "QEMU ended although the setup should halt"
    grep -qx "This kernel requires an x86-64 CPU, but only detected an i686 CPU." <<<"$log" ||
        fail "no level message"
    grep -qx "Unable to boot - please use a kernel appropriate for your CPU." <<<"$log" ||
        fail "no refusal"
    grep -q "handover" <<<"$log" && fail "the setup handed over"
    ;;
esac
echo "PASS ($case)"
