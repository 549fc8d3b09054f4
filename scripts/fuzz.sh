#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh short [seconds]   replay the saved corpus, then fuzz each
#                                     target for a few seconds (default 15); CI
#   scripts/fuzz.sh long [minutes]    fuzz each target for minutes (default 10),
#                                     print the figures, then the full sweep
#   scripts/fuzz.sh sweep             the corruption sweep at every offset of
#                                     every volume, four changes each
#                                     (sanitizer build in $VEK_TEST_BUILD)
#   scripts/fuzz.sh replay            only replay the saved corpus
#   scripts/fuzz.sh seeds             remake the seed corpus with the archiver
#
# Finds of a run go to $build/corpus/<target> (the saved seeds under
# fuzz/corpus stay small); crashes to $build/artifacts/<target>.  To keep a
# crash as a regression input, fix it and copy the file into
# fuzz/corpus/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_FUZZ_BUILD:-$root/build-fuzz}
mode=${1:-short}
targets=(fuzz_extract fuzz_decode fuzz_headers fuzz_script fuzz_vek_read fuzz_roundtrip)

max_len() {
    case $1 in
        fuzz_script) echo 8192 ;;
        fuzz_decode) echo 65536 ;;
        *) echo 131072 ;;
    esac
}

build_targets() {
    if ! command -v clang++ >/dev/null; then
        echo "fuzz: clang++ is not installed (scripts/install-deps.sh)" >&2
        exit 1
    fi
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVEK_FUZZ=ON -DVEK_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target fuzz_all >/dev/null
}

replay() {
    local t
    for t in "${targets[@]}"; do
        local dir=$root/fuzz/corpus/$t
        [ -d "$dir" ] || continue
        local n
        n=$(find "$dir" -type f | wc -l)
        echo "fuzz: replaying $n saved inputs of $t"
        (cd "$build" && "$build/fuzz/$t" -runs=0 -timeout=30 "$dir" >"$build/$t.replay.log" 2>&1) || {
            tail -40 "$build/$t.replay.log" >&2
            echo "fuzz: $t fails on its saved corpus" >&2
            exit 1
        }
    done
}

run_target() {
    local t=$1 seconds=$2
    local work=$build/corpus/$t art=$build/artifacts/$t/
    mkdir -p "$work" "$art"
    local seeds=()
    [ -d "$root/fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
    local log=$build/$t.log
    echo "fuzz: $t for ${seconds}s"
    if ! (cd "$build" && "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
            -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$art" \
            "$work" "${seeds[@]}" >"$log" 2>&1); then
        grep -E 'ERROR|fuzz:|SUMMARY|Test unit written|artifact' "$log" | head -20 >&2
        echo "fuzz: $t found a fault; the input is in $art" >&2
        return 1
    fi
    local runs cov
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo '?')
    echo "fuzz: $t: $runs executions, coverage $cov, corpus $(find "$work" -type f | wc -l) inputs"
}

full_sweep() {
    local tests=${VEK_TEST_BUILD:-$root/build-test}
    cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_TESTS=ON >/dev/null
    cmake --build "$tests" -j"$(nproc)" --target test_sweep >/dev/null
    echo "fuzz: full corruption sweep"
    local status=0
    VEK_SWEEP_FULL=1 "$tests/tests/test_sweep" >"$build/sweep.log" 2>&1 || status=1
    grep -E '^\[ sweep|FAILED|runs failed' "$build/sweep.log" || true
    return $status
}

make_seeds() {
    "$root/fuzz/make_seeds.sh"
}

case $mode in
    short)
        seconds=${2:-15}
        build_targets
        replay
        failed=0
        for t in "${targets[@]}"; do run_target "$t" "$seconds" || failed=1; done
        exit $failed
        ;;
    long)
        minutes=${2:-10}
        build_targets
        replay
        failed=0
        for t in "${targets[@]}"; do run_target "$t" $((minutes * 60)) || failed=1; done
        [ "${VEK_FUZZ_NO_SWEEP:-}" ] || full_sweep || failed=1
        exit $failed
        ;;
    replay)
        build_targets
        replay
        ;;
    seeds)
        make_seeds
        ;;
    sweep)
        full_sweep
        ;;
    *)
        echo "usage: $0 short [seconds] | long [minutes] | replay | sweep | seeds" >&2
        exit 2
        ;;
esac
