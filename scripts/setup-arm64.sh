#!/usr/bin/env bash
# Makes sure that this machine runs 64-bit ARM Linux programs, which the
# arm64 module and its tests are.  Where the kernel cannot run them itself,
# qemu's aarch64 user-mode emulator is registered with binfmt_misc (mounted
# first when it is not), with the F flag: the emulator is opened once, at
# registration, and then serves in every mount namespace (the module's test
# in an empty root needs that).  The registration is machine-wide and lasts
# until the next reboot; one that exists already is left alone.
#
#   scripts/setup-arm64.sh [PROGRAM]
#
# PROGRAM: a static aarch64 program that exits 0 (scripts/test.sh gives the
# cross-built vek-crc-check), run to show that it works.  Exit code 0: 64-bit
# ARM programs run (natively or emulated).  Otherwise they cannot, and the
# last line on standard error says why.
set -euo pipefail
probe=${1:-}
binfmt=/proc/sys/fs/binfmt_misc
name=qemu-aarch64
# An aarch64 ELF executable or shared object (qemu's own magic and mask).
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "setup-arm64: $*" >&2; }
registered() {  # an enabled registration for aarch64 programs
    local entry
    for entry in "$binfmt"/*; do
        case ${entry##*/} in register | status) continue ;; esac
        [ -f "$entry" ] || continue
        grep -qx enabled "$entry" 2>/dev/null || continue
        if grep -q 'qemu-aarch64' "$entry" || grep -qx 'magic 7f454c460201010000000000000000000200b700' "$entry"; then
            return 0
        fi
    done
    return 1
}
runs64() {
    if [ -n "$probe" ]; then "$probe" >/dev/null 2>&1; else [ "$(uname -m)" = aarch64 ] || registered; fi
}

if [ -n "$probe" ] && [ ! -f "$probe" ]; then
    say "no program $probe to try (scripts/build-arm64.sh builds it)"
    exit 1
fi
if runs64; then exit 0; fi

# qemu-aarch64 (package qemu-user): a static program, so that it serves in
# any mount namespace.
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if [ -z "$qemu" ]; then
    say "the kernel cannot run 64-bit ARM programs and qemu-aarch64 is missing (scripts/install-deps.sh)"
    exit 1
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        say "the kernel cannot run 64-bit ARM programs, and registering $qemu needs root (or sudo without a password)"
        exit 1
    fi
fi
if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || {
        say "cannot mount binfmt_misc on $binfmt"
        exit 1
    }
fi
if [ -e "$binfmt/$name" ] || registered; then
    say "an aarch64 registration exists, left alone, but ${probe:-64-bit ARM programs} do not run:"
    for entry in "$binfmt"/*; do
        if [ -f "$entry" ] && grep -q 'aarch64\|0200b700' "$entry"; then sed 's/^/    /' "$entry" >&2; fi
    done
    exit 1
fi
printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$qemu" | "${as_root[@]}" tee "$binfmt/register" >/dev/null || {
    say "registering $qemu with binfmt_misc failed"
    exit 1
}
if ! runs64; then
    say "$qemu is registered as $binfmt/$name, but ${probe:-64-bit ARM programs} still do not run"
    exit 1
fi
say "64-bit ARM programs now run through $qemu ($binfmt/$name)"
