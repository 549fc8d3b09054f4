#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine:
# compilers (g++, and clang with libFuzzer for the fuzz targets), GoogleTest,
# the i686 Windows cross compiler, Wine with its 32-bit part, qemu's i386
# user-mode emulator (32-bit Windows programs on kernels without 32-bit
# support), musl for the statically linked POSIX module, a virtual X display,
# a key sender, an image tool for screenshots, the sound samples of
# alsa-utils (test files, tests/data/README.md) and the tools used by the
# benchmarks. Safe to run again: packages already present are skipped, and
# nothing is asked.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

want_native=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 xvfb xdotool imagemagick
             x11-utils hyperfine makeself zip unzip xz-utils zstd time strace
             cmake make g++ clang libclang-rt-dev libgtest-dev python3 musl-tools
             alsa-utils qemu-user-static)
want_i386=(wine32:i386)

missing=()
is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
for p in "${want_native[@]}" "${want_i386[@]}"; do
    is_installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: everything is already installed"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
# Another apt run (an engineer's, or the system's) may hold the lock for a while.
apt_wait=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${apt_wait[@]}" update -qq >/dev/null
$SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
