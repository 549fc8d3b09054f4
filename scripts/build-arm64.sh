#!/usr/bin/env bash
# Cross-builds the POSIX module for 64-bit ARM Linux, vek-sfx-arm64 (static,
# musl), into build-arm64/ (or $VEK_ARM64_BUILD), with its size and marker
# checks.  Needs g++-aarch64-linux-gnu and musl-dev:arm64
# (scripts/install-deps.sh); qemu-aarch64 runs it here for the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VEK_JOBS:-$(nproc)}
build=${VEK_ARM64_BUILD:-$root/build-arm64}

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target vek-sfx vek-crc-check

# Beside every archiver already built in this tree, so that
# `vek create --sfx=linux-arm64` takes the new module at once (a native build
# also copies it at each build).
module="$build/vek-sfx-arm64"
for folder in "$root"/build*/vek; do
    if [ -x "$folder/vek" ] && [ -f "$module" ]; then cp "$module" "$folder/"; fi
done
