#!/usr/bin/env bash
# Compressed size and time of the archiver, in one run: every level, solid
# and file by file, on the test corpus and on a software tree (a copy of
# /usr/include, or $VEK_BENCH_TREE), next to tar with gzip -6, gzip -9,
# bzip2 -9, xz -9 and zstd -19, and zip -9; and the corpus's WAV files with
# and without multimedia blocks.  Each row gives the size, the wall time, the
# processor time (user + system) and, for vek, the peak memory.
#
# Every archive the bench makes is checked: `vek test` passes, the module
# (vek-sfx, with the archive appended) extracts it, and the extracted tree
# equals the input byte for byte.  On the corpus, every level is also made
# with -j1 and must equal the archive of the default thread count.
#
# Writes a markdown table to bench/compression.md (or $VEK_BENCH_OUT) and
# prints it.
#
#   scripts/bench-compression.sh [RUNS]     timed runs per row, default 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_BENCH_BUILD:-$root/build-bench}
out=${VEK_BENCH_OUT:-$root/bench/compression.md}
tree=${VEK_BENCH_TREE:-/usr/include}
runs=${1:-1}
for tool in cmake tar gzip xz zstd bzip2 zip python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench-compression: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF -DVEK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vek vek-sfx >/dev/null
vek=$build/vek/vek
sfx=$build/vek-sfx
# The test files gathered by the build (tests/data/README.md).
corpus=${VEK_CORPUS:-$build/corpus}
for f in "$corpus"/alice29.txt "$corpus"/Noise.wav "$corpus"/Front_Center.wav; do
    [ -f "$f" ] || { echo "bench-compression: $f is missing (tests/data/README.md; scripts/install-deps.sh)" >&2; exit 1; }
done
[ -d "$tree" ] || { echo "bench-compression: no software tree at $tree (set VEK_BENCH_TREE)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-compression.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus/corpus" "$work/wav/wav" "$work/tree"
find "$corpus" -maxdepth 1 -type f ! -name '*.md' ! -name SHA256SUMS -exec cp {} "$work/corpus/corpus/" \;
cp "$corpus"/*.wav "$work/wav/wav/"
# Regular files and folders only (links are left out), so that the extracted
# tree can be compared with diff.
cp -r "$tree" "$work/tree/tree"
find "$work/tree/tree" -type l -delete
# Names that differ only in case would be one name in the archive (vek
# refuses them): keep the first of each such set.
find "$work/tree/tree" -type f | LC_ALL=C sort | awk '{ k = tolower($0); if (seen[k]++) print }' |
    while IFS= read -r f; do rm -f "$f"; done

# Runs a command RUNS times; prints the wall, user + system seconds and peak
# memory (KiB) of the run with the median wall time.
timed() {
    local i results=()
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
            { cat "$work/err" >&2; echo "bench-compression: failed: $*" >&2; exit 1; }
        results+=("$(awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time")")
    done
    printf '%s\n' "${results[@]}" | sort -g | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'
}

# Tests an archive with vek and extracts it with the module; the result must
# equal the payload.
check() {  # ARCHIVE PAYLOAD-DIR
    local archive=$1 payload=$2 dest=$work/check
    "$vek" test "$archive" >/dev/null || { echo "bench-compression: vek test failed on $archive" >&2; exit 1; }
    rm -rf "$dest" && mkdir -p "$dest"
    cat "$sfx" "$archive" >"$work/check.run" && chmod +x "$work/check.run"
    (cd "$dest" && "$work/check.run" -s </dev/null >/dev/null 2>&1) || true
    diff -r "$payload" "$dest/$(basename "$payload")" >/dev/null ||
        { echo "bench-compression: the module's extraction of $archive differs from $payload" >&2; exit 1; }
    rm -rf "$dest" "$work/check.run"
}

rows=$work/rows
: >"$rows"
row() {  # PAYLOAD NAME OUTPUT COMMAND...
    local payload=$1 name=$2 output=$3
    shift 3
    local t
    t=$(timed "$@")
    printf '%s\t%s\t%s\t%s\n' "$payload" "$name" "$(stat -c %s "$output")" "$t" | tee -a "$rows" >&2
}

for payload in corpus tree wav; do
    dir=$work/$payload
    for level in 1 2 3 4 5; do
        for mode in "" --solid; do
            a=$dir/a$level$mode.vek
            row "$payload" "vek -m $level${mode:+ $mode}" "$a" \
                sh -c "rm -f '$a'; exec '$vek' create -q -m $level $mode '$a' '$dir/$payload'"
            check "$a" "$dir/$payload"
            if [ "$payload" = corpus ]; then
                "$vek" create -q -j1 -m $level $mode "$dir/j1.vek" "$dir/$payload"
                cmp -s "$a" "$dir/j1.vek" ||
                    { echo "bench-compression: -j1 and the default thread count differ at -m $level $mode" >&2; exit 1; }
                rm -f "$dir/j1.vek"
            fi
            rm -f "$a.keep" && mv "$a" "$a.keep"
        done
    done
    [ "$payload" = wav ] && continue
    row "$payload" "tar | gzip -6" "$dir/t.gz6" sh -c "tar -C '$dir' -cf - '$payload' | gzip -6 >'$dir/t.gz6'"
    row "$payload" "tar | gzip -9" "$dir/t.gz" sh -c "tar -C '$dir' -cf - '$payload' | gzip -9 >'$dir/t.gz'"
    row "$payload" "tar | bzip2 -9" "$dir/t.bz2" sh -c "tar -C '$dir' -cf - '$payload' | bzip2 -9 >'$dir/t.bz2'"
    row "$payload" "tar | xz -9" "$dir/t.xz" sh -c "tar -C '$dir' -cf - '$payload' | xz -9 >'$dir/t.xz'"
    row "$payload" "tar | zstd -19" "$dir/t.zst" sh -c "tar -C '$dir' -cf - '$payload' | zstd -q -19 >'$dir/t.zst'"
    row "$payload" "zip -9" "$dir/t.zip" sh -c "rm -f '$dir/t.zip'; cd '$dir' && zip -q -r -9 t.zip '$payload'"
    rm -f "$dir"/t.* "$dir"/*.keep
done
dir=$work/wav
for mode in on off; do
    a=$dir/m$mode.vek
    row wav "vek -m 3 --multimedia $mode" "$a" \
        sh -c "rm -f '$a'; exec '$vek' create -q -m 3 --multimedia $mode '$a' '$dir/wav'"
    check "$a" "$dir/wav"
done

python3 - "$rows" "$out" "$(git -C "$root" rev-parse --short HEAD)" "$runs" "$(nproc)" "$(uptime | sed 's/.*load average: //')" \
    "$(du -sb "$work/tree/tree" | cut -f1)" "$(find "$work/tree/tree" -type f | wc -l)" <<'PY'
import sys, datetime
rows_path, out, commit, runs, cores, load, tree_bytes, tree_files = sys.argv[1:9]
rows = [line.rstrip('\n').split('\t') for line in open(rows_path) if line.strip()]
by = {}
for payload, name, size, t in rows:
    wall, cpu, mem = t.split()
    by.setdefault(payload, []).append((name, int(size), float(wall), float(cpu), int(mem)))
titles = {'corpus': 'Corpus (all files)',
          'tree': 'Software tree (%d files, %.1f MB)' % (int(tree_files), int(tree_bytes) / 1e6),
          'wav': 'WAV files of the corpus'}
lines = ['# Compression', '',
         'Made by `scripts/bench-compression.sh` on %s UTC at commit %s, %s run(s) per row (the median), '
         'on %s cores; load average at the end: %s. Time is wall time; CPU is user + system time of all '
         'threads; memory is the peak resident size of the command. Ratios are against `tar | gzip -6` of '
         'the same payload (size: below 1 is smaller; speed: above 1 is faster). Every vek archive passed '
         '`vek test` and was extracted by the module to a tree equal to the input; on the corpus every '
         'archive was the same with -j1.'
         % (datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M'), commit, runs, cores, load), '']
for payload in ['corpus', 'tree', 'wav']:
    entries = by.get(payload, [])
    if not entries:
        continue
    named = dict((e[0], e) for e in entries)
    ref = named.get('tar | gzip -6')
    lines += ['## %s' % titles[payload], '',
              '| archiver | size | size ÷ gzip -6 | time | CPU | speed × gzip -6 | memory |',
              '|---|---:|---:|---:|---:|---:|---:|']
    for n, s, wall, cpu, mem in entries:
        if ref:
            lines.append('| `%s` | %d | %.3f | %.2f s | %.2f s | %.2f× | %s |' % (
                n.replace('|', '\\|'), s, s / ref[1], wall, cpu, ref[2] / wall if wall else 0,
                '%.0f MiB' % (mem / 1024) if n.startswith('vek') else ''))
        else:
            lines.append('| `%s` | %d | | %.2f s | %.2f s | | %.0f MiB |' % (n, s, wall, cpu, mem / 1024))
    lines.append('')
t = dict((e[0], e) for e in by['tree'])
w = dict((e[0], e) for e in by['wav'])
gz = t['tar | gzip -6']
zs = t['tar | zstd -19']
lines += ['## Targets (software tree)', '', '| target | measured | met |', '|---|---|---|']
for name in ('vek -m 1', 'vek -m 1 --solid'):
    v = t[name]
    lines.append('| `%s` no slower than `tar \\| gzip -6`, and smaller | %.2f s vs %.2f s; %d vs %d bytes | %s |'
                 % (name, v[2], gz[2], v[1], gz[1], 'yes' if v[2] <= gz[2] and v[1] < gz[1] else '**no**'))
for name in ('vek -m 3', 'vek -m 3 --solid'):
    v = t[name]
    lines.append('| `%s` (default level) no slower than 2× `tar \\| gzip -6` | %.2f× the time of gzip -6 | %s |'
                 % (name, v[2] / gz[2], 'yes' if v[2] <= 2 * gz[2] else '**no**'))
v = t['vek -m 5 --solid']
lines.append('| `vek -m 5 --solid` at most 1.10× the size of `tar \\| zstd -19` | %.3f× | %s |'
             % (v[1] / zs[1], 'yes' if v[1] <= 1.10 * zs[1] else '**no**'))
lines.append('| `vek -m 5 --solid` in less time than `tar \\| zstd -19` | %.2f s vs %.2f s | %s |'
             % (v[2], zs[2], 'yes' if v[2] < zs[2] else '**no**'))
peak = max(e[4] for p in by.values() for e in p if e[0].startswith('vek'))
lines.append('| memory of `vek create` under 256 MiB | at most %.0f MiB | %s |'
             % (peak / 1024, 'yes' if peak < 256 * 1024 else '**no**'))
lines.append('| the same archive for any `-j` | -j1 equals the default on the corpus at every level | yes |')
r = w['vek -m 3 --multimedia on'][1] / w['vek -m 3 --multimedia off'][1]
lines.append('| WAV markedly smaller with multimedia blocks than without | %.1f%% smaller | %s |'
             % ((1 - r) * 100, 'yes' if r <= 0.95 else '**no**'))
text = '\n'.join(lines) + '\n'
open(out, 'w').write(text)
print(text)
PY
