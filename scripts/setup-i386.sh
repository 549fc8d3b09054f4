#!/usr/bin/env bash
# Makes sure that this machine runs 32-bit x86 Linux programs, which the
# 32-bit half of Wine is (it runs the shipped 32-bit Windows module).  Where
# the kernel cannot run them itself, qemu's i386 user-mode emulator is
# registered with binfmt_misc (mounted first when it is not), with the F
# flag: the emulator is opened once, at registration, and then serves in
# every mount namespace.  The registration is machine-wide and lasts until
# the next reboot; one that exists already is left alone.
#
# Exit code 0: 32-bit programs run (natively or emulated).  Otherwise they
# cannot, and the last line on standard error says why.
set -euo pipefail
probe=/usr/lib/wine/wine          # the 32-bit Wine loader (package wine32:i386)
binfmt=/proc/sys/fs/binfmt_misc
name=qemu-i386
# An i386 ELF executable or shared object (qemu's own magic and mask).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "setup-i386: $*" >&2; }
runs32() { "$probe" --version >/dev/null 2>&1; }

if [ ! -x "$probe" ]; then
    say "no 32-bit Wine ($probe; scripts/install-deps.sh installs wine32:i386)"
    exit 1
fi
if runs32; then
    # Natively, or through a registration made earlier (left as it is).  An
    # emulator older than qemu 9 works, but each start of 32-bit Wine then
    # takes about a minute of processor time.
    for entry in "$binfmt"/*; do
        case ${entry##*/} in register | status) continue ;; esac
        [ -f "$entry" ] || continue
        interpreter=$(sed -n 's/^interpreter //p' "$entry" 2>/dev/null || true)
        case $interpreter in *qemu-i386*) ;; *) continue ;; esac
        grep -qx enabled "$entry" || continue
        major=$("$interpreter" --version 2>/dev/null | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p;q')
        if [ -n "$major" ] && [ "$major" -lt 9 ]; then
            say "note: 32-bit programs run through $interpreter (qemu $major; ${entry##*/}), which makes"
            say "      every 32-bit Wine start take a minute; qemu 9 or later takes seconds"
            say "      (VEK_WINE32_SHORT=1 runs only the main paths of the 32-bit Wine tests)"
        fi
    done
    exit 0
fi
# qemu-i386 of qemu 9 or later (package qemu-user): a static program, so
# that it serves in any mount namespace.
qemu=$(command -v qemu-i386 || command -v qemu-i386-static || true)
if [ -z "$qemu" ]; then
    say "the kernel cannot run 32-bit programs and qemu-i386 is missing (scripts/install-deps.sh)"
    exit 1
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        say "the kernel cannot run 32-bit programs, and registering $qemu needs root (or sudo without a password)"
        exit 1
    fi
fi
if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || {
        say "cannot mount binfmt_misc on $binfmt"
        exit 1
    }
fi
for entry in "$binfmt"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    [ -f "$entry" ] || continue
    if grep -q 'qemu-i386' "$entry" || grep -qx 'magic 7f454c4601010100000000000000000002000300' "$entry"; then
        say "an i386 registration exists ($entry), left alone, but $probe does not run:"
        sed 's/^/    /' "$entry" >&2
        exit 1
    fi
done
printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$qemu" | "${as_root[@]}" tee "$binfmt/register" >/dev/null || {
    say "registering $qemu with binfmt_misc failed"
    exit 1
}
if ! runs32; then
    say "$qemu is registered as $binfmt/$name, but $probe still does not run"
    exit 1
fi
say "32-bit programs now run through $qemu ($binfmt/$name)"
