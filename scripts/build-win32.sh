#!/usr/bin/env bash
# Cross-builds the Windows module, vek-sfx.exe (32-bit, GUI), and its
# administrator variant vek-sfx-admin.exe (the same code, a manifest that asks
# for elevation) into build-win32/, with their size and marker checks.  With --test-build it also
# builds the same sources as a 64-bit program into build-win64/: Wine runs
# that one where the machine cannot run 32-bit programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VEK_JOBS:-$(nproc)}

build_one() {  # folder, toolchain file, extra cmake options
    cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" -DCMAKE_BUILD_TYPE=Release "${@:3}" >/dev/null
    cmake --build "$1" -j"$jobs" --target vek-sfx vek-sfx-admin
}

# The shipped module, checked against the budget of CMakeLists.txt.
build_one "${VEK_WIN32_BUILD:-$root/build-win32}" toolchain-i686-mingw.cmake
if [ "${1:-}" = "--test-build" ]; then
    # Only for Wine: no budget.
    build_one "${VEK_WIN64_BUILD:-$root/build-win64}" toolchain-x86_64-mingw.cmake -DVEK_MODULE_BUDGET=0
    # The helper that reads the texts of the module's windows for the tests.
    cmake --build "${VEK_WIN64_BUILD:-$root/build-win64}" -j"$jobs" --target vek-peek
fi

# Beside every archiver already built in this tree, so that
# `vek create --sfx=win32` takes the new module at once (a native build also
# copies it at each build).
for module in "${VEK_WIN32_BUILD:-$root/build-win32}"/vek-sfx{,-admin}.exe; do
    for folder in "$root"/build*/vek; do
        if [ -x "$folder/vek" ] && [ -f "$module" ]; then cp "$module" "$folder/"; fi
    done
done
