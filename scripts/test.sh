#!/usr/bin/env bash
# The test command: builds everything the tests need, runs every test with
# ctest and ends with its summary.
#
#   - the Windows module as shipped (32-bit) and its 64-bit twin, cross-built
#     with mingw-w64 into BUILD/win32 and BUILD/win64, for the Wine suite:
#     the full suite on the twin, and a 32-bit tier on the shipped module,
#     for which 32-bit programs must run here (scripts/setup-i386.sh lets
#     qemu run them where the kernel cannot; that needs root once per boot);
#   - the POSIX module cross-built for 64-bit ARM Linux into BUILD/arm64
#     (scripts/build-arm64.sh): the tests that run the real module run a
#     second time against it (scripts/setup-arm64.sh lets qemu run it where
#     the kernel cannot; that needs root once per boot);
#   - the test configuration in BUILD (AddressSanitizer and
#     UndefinedBehaviorSanitizer): the test programs, the POSIX module as
#     shipped for the tests that run the real program, and the fuzz targets,
#     each of which replays its saved inputs (fuzz/corpus) as tests.
#
# BUILD is $VEK_TEST_BUILD (default build-test/); VEK_JOBS sets the parallel
# jobs (default: the number of processors).  Arguments go to ctest, for
# example `scripts/test.sh -R Wine`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_TEST_BUILD:-$root/build-test}
jobs=${VEK_JOBS:-$(nproc)}
export VEK_JOBS=$jobs
mkdir -p "$build"
build=$(cd "$build" && pwd)

if compgen -c i686-w64-mingw32-g++ >/dev/null; then
    echo "test: cross-building the Windows module and its 64-bit twin in $build/win32 and $build/win64"
    if ! VEK_WIN32_BUILD=$build/win32 VEK_WIN64_BUILD=$build/win64 \
            "$root/scripts/build-win32.sh" --test-build >"$build/windows-build.log" 2>&1; then
        tail -n 40 "$build/windows-build.log" >&2
        echo "test: the Windows module did not build (whole log: $build/windows-build.log)" >&2
        exit 1
    fi
    "$root/scripts/setup-i386.sh" ||
        echo "test: 32-bit programs cannot run here: the 32-bit tier of the Wine tests is skipped"
else
    echo "test: no mingw-w64 cross compiler (scripts/install-deps.sh installs it): the Wine tests are skipped"
fi

if compgen -c aarch64-linux-gnu-g++ >/dev/null; then
    echo "test: cross-building the module for 64-bit ARM Linux in $build/arm64"
    if ! VEK_ARM64_BUILD=$build/arm64 "$root/scripts/build-arm64.sh" >"$build/arm64-build.log" 2>&1; then
        tail -n 40 "$build/arm64-build.log" >&2
        echo "test: the arm64 module did not build (whole log: $build/arm64-build.log)" >&2
        exit 1
    fi
    "$root/scripts/setup-arm64.sh" "$build/arm64/vek-crc-check" ||
        echo "test: 64-bit ARM programs cannot run here: the arm64 runs of the module tests are skipped (under CI they fail)"
else
    echo "test: no aarch64 cross compiler (scripts/install-deps.sh installs it): the arm64 runs of the module tests are skipped (under CI they fail)"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_TESTS=ON \
    -DVEK_WIN32_MODULE="$build/win32/vek-sfx.exe" -DVEK_WIN64_MODULE="$build/win64/vek-sfx.exe" \
    -DVEK_ARM64_MODULE="$build/arm64/vek-sfx-arm64" >/dev/null
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
