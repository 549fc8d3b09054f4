#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine:
# compilers (g++, and clang with libFuzzer for the fuzz targets), GoogleTest,
# the i686 Windows cross compiler, Wine with its 32-bit part, qemu's i386
# user-mode emulator (32-bit Windows programs on kernels without 32-bit
# support; version 9 or later, from bookworm-backports on Debian 12; its
# aarch64 emulator runs the arm64 module), musl for the statically linked
# POSIX module, the aarch64 cross compiler with musl for aarch64 (the arm64
# module), a virtual X display,
# a key sender, an image tool for screenshots, the sound samples of
# alsa-utils (test files, tests/data/README.md), the tools used by the
# benchmarks, and dpkg-dev (dpkg-shlibdeps, for `cpack -G DEB`). Safe to run
# again: packages already present are skipped, and nothing is asked.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

want_native=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 xvfb xdotool imagemagick
             x11-utils hyperfine makeself pigz zip unzip xz-utils zstd time strace
             cmake make g++ clang libclang-rt-dev libgtest-dev python3 musl-tools
             alsa-utils g++-aarch64-linux-gnu dpkg-dev)
want_i386=(wine32:i386)
want_arm64=(musl-dev:arm64)

missing=()
is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
for p in "${want_native[@]}" "${want_i386[@]}" "${want_arm64[@]}"; do
    is_installed "$p" || missing+=("$p")
done

# qemu's i386 emulator, 9 or later: 7.2 (Debian 12's own) walks its page
# table page by page on every mapping Wine makes, and each start of the 32-bit
# half of Wine costs a minute of processor time instead of about one second.
qemu_ok() {
    local version
    version=$(qemu-i386 --version 2>/dev/null | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p;q')
    [ -n "$version" ] && [ "$version" -ge 9 ] && command -v qemu-aarch64 >/dev/null
}
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
install_qemu() {
    local from=()
    if [ "$codename" = bookworm ]; then
        local list=/etc/apt/sources.list.d/bookworm-backports.sources
        if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
            # From the mirror that this machine's sources already use for
            # bookworm itself (a company mirror stays the mirror), as apt
            # reads its own configuration.
            local mirror
            mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(TARGET_OF)' 2>/dev/null |
                     awk '$2 == "bookworm" && $3 == "deb" { print $1; exit }')
            if [ -z "$mirror" ]; then
                echo "install-deps: no apt source for bookworm found, so no mirror for bookworm-backports:" \
                     "add bookworm-backports to your apt sources and run this again" >&2
                exit 1
            fi
            printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n' "$mirror" |
                $SUDO tee "$list" >/dev/null
        fi
        from=(-t bookworm-backports)
    fi
    $SUDO apt-get "${apt_wait[@]}" update -qq >/dev/null
    # The old static-only package gives way to the new one.
    if is_installed qemu-user-static; then
        $SUDO apt-get "${apt_wait[@]}" remove -y -qq qemu-user-static >/dev/null
    fi
    $SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${from[@]}" qemu-user >/dev/null
}
# Another apt run (an engineer's, or the system's) may hold the lock for a while.
apt_wait=(-o DPkg::Lock::Timeout=600)

if [ ${#missing[@]} -eq 0 ]; then
    if qemu_ok; then
        echo "install-deps: everything is already installed"
    else
        echo "install-deps: installing qemu-user 9 or later"
        install_qemu
        echo "install-deps: done"
    fi
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
for arch in i386 arm64; do
    if ! dpkg --print-foreign-architectures | grep -qx $arch; then
        $SUDO dpkg --add-architecture $arch
    fi
done
$SUDO apt-get "${apt_wait[@]}" update -qq >/dev/null
$SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if ! qemu_ok; then install_qemu; fi
echo "install-deps: done"
