#!/usr/bin/env bash
# Compressed size and time of the archiver over the test corpus, at every
# level, as a solid archive and file by file, next to tar with gzip -9,
# xz -9, zstd -19 and bzip2 -9 (and gzip -6 for speed), all in one run; and
# the WAV files with and without multimedia blocks.  Writes a markdown table
# to bench/compression.md (or $VEK_BENCH_OUT) and prints it.
#
#   scripts/bench-compression.sh [RUNS]     timed runs per row, default 3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_BENCH_BUILD:-$root/build-bench}
out=${VEK_BENCH_OUT:-$root/bench/compression.md}
runs=${1:-3}
for tool in cmake tar gzip xz zstd bzip2 python3; do
    command -v "$tool" >/dev/null || { echo "bench-compression: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF -DVEK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vek >/dev/null
vek=$build/vek/vek
# The test files gathered by the build (tests/data/README.md).
corpus=${VEK_CORPUS:-$build/corpus}
for f in "$corpus"/alice29.txt "$corpus"/Noise.wav "$corpus"/Front_Center.wav; do
    [ -f "$f" ] || { echo "bench-compression: $f is missing (tests/data/README.md; scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-compression.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus/corpus" "$work/wav/wav"
find "$corpus" -maxdepth 1 -type f ! -name '*.md' ! -name SHA256SUMS -exec cp {} "$work/corpus/corpus/" \;
cp "$corpus"/*.wav "$work/wav/wav/"

# Runs a command RUNS times; prints the median wall time in seconds.
timed() {
    local times=() i start end
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        times+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

rows=$work/rows
: >"$rows"
row() {  # PAYLOAD NAME OUTPUT COMMAND...
    local payload=$1 name=$2 output=$3
    shift 3
    local t
    t=$(timed "$@")
    printf '%s\t%s\t%s\t%s\n' "$payload" "$name" "$(stat -c %s "$output")" "$t" >>"$rows"
}

for payload in corpus wav; do
    dir=$work/$payload
    for level in 1 2 3 4 5; do
        row "$payload" "vek -m $level" "$dir/f$level.vek" \
            sh -c "rm -f '$dir/f$level.vek'; '$vek' create -q -m $level '$dir/f$level.vek' '$dir/$payload'"
        row "$payload" "vek -m $level --solid" "$dir/s$level.vek" \
            sh -c "rm -f '$dir/s$level.vek'; '$vek' create -q -m $level --solid '$dir/s$level.vek' '$dir/$payload'"
    done
    row "$payload" "tar | gzip -6" "$dir/t.gz6" sh -c "tar -C '$dir' -cf - '$payload' | gzip -6 >'$dir/t.gz6'"
    row "$payload" "tar | gzip -9" "$dir/t.gz" sh -c "tar -C '$dir' -cf - '$payload' | gzip -9 >'$dir/t.gz'"
    row "$payload" "tar | bzip2 -9" "$dir/t.bz2" sh -c "tar -C '$dir' -cf - '$payload' | bzip2 -9 >'$dir/t.bz2'"
    row "$payload" "tar | xz -9" "$dir/t.xz" sh -c "tar -C '$dir' -cf - '$payload' | xz -9 >'$dir/t.xz'"
    row "$payload" "tar | zstd -19" "$dir/t.zst" sh -c "tar -C '$dir' -cf - '$payload' | zstd -q -19 >'$dir/t.zst'"
done
dir=$work/wav
for mode in on off; do
    row wav "vek -m 3 --multimedia $mode" "$dir/m$mode.vek" \
        sh -c "rm -f '$dir/m$mode.vek'; '$vek' create -q -m 3 --multimedia $mode '$dir/m$mode.vek' '$dir/wav'"
done

python3 - "$rows" "$out" "$(git -C "$root" rev-parse --short HEAD)" "$runs" <<'PY'
import sys, datetime
rows_path, out, commit, runs = sys.argv[1:5]
rows = [line.rstrip('\n').split('\t') for line in open(rows_path) if line.strip()]
by = {}
for payload, name, size, t in rows:
    by.setdefault(payload, []).append((name, int(size), float(t)))
lines = ['# Compression', '',
         'Made by `scripts/bench-compression.sh` on %s UTC at commit %s: median of %s runs each. '
         'Ratios are against `tar | gzip -9` of the same payload (size: below 1 is smaller; '
         'time: above 1 is faster).' % (datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M'), commit, runs), '']
for payload, entries in by.items():
    ref = dict((n, (s, t)) for n, s, t in entries)['tar | gzip -9']
    lines += ['## %s' % ('Corpus (all files)' if payload == 'corpus' else 'WAV files of the corpus'), '',
              '| archiver | size | size ÷ gzip -9 | time | speed × gzip -9 |', '|---|---:|---:|---:|---:|']
    for n, s, t in entries:
        lines.append('| `%s` | %d | %.3f | %.0f ms | %.2f× |' % (n, s, s / ref[0], t * 1000, ref[1] / t if t else 0))
    lines.append('')
c = dict((n, (s, t)) for n, s, t in by['corpus'])
w = dict((n, (s, t)) for n, s, t in by['wav'])
lines += ['## Targets', '', '| target | measured | met |', '|---|---:|---|']
r = c['vek -m 5 --solid'][0] / c['tar | gzip -9'][0]
lines.append('| level 5, solid corpus at least 10%% smaller than `tar \\| gzip -9` | %.1f%% smaller | %s |'
             % ((1 - r) * 100, 'yes' if r <= 0.9 else '**no**'))
r = w['vek -m 3 --multimedia on'][0] / w['vek -m 3 --multimedia off'][0]
lines.append('| WAV markedly smaller with multimedia blocks than without | %.1f%% smaller | %s |'
             % ((1 - r) * 100, 'yes' if r <= 0.95 else '**no**'))
r = c['tar | gzip -6'][1] / c['vek -m 3'][1]
lines.append('| level 3 at least as fast as `gzip -6` (corpus, per file) | %.2f× | %s |'
             % (r, 'yes' if r >= 1 else '**no**'))
text = '\n'.join(lines) + '\n'
open(out, 'w').write(text)
print(text)
PY
