#!/usr/bin/env bash
# Compressed size and time of the archiver, in one run: every level on the
# test corpus, on a software tree (a copy of /usr/include, or
# $VEK_BENCH_TREE; solid, the default, and --no-solid), on one large file
# (a tar of that tree) and on 20 MB of random bytes, next to gzip -6,
# pigz -6, zstd -3, zstd -19 -T2 and xz -9 -T2 (and gzip -1 on the large
# file); the corpus's WAV files with and without multimedia blocks; and a
# binary payload, a tar of about 150 MB of shared libraries (the files
# named *.so* under /usr/lib, or $VEK_BENCH_LIBS, in name order, up to
# $VEK_BENCH_BINARY_MB megabytes), every level on one thread next to
# gzip -6, zstd -3 and xz -6, each on one thread too.
# Each row gives the size, the wall time, the processor time (user +
# system, all threads) and, for vek, the peak memory.
#
# Every archive the bench makes is checked: `vek test` passes, the module
# (vek-sfx, with the archive appended) extracts it, and the extracted tree
# equals the input byte for byte.  On the corpus every level is also made
# with -j1, and on the large file levels 1 and 3: each must equal the
# archive of the default thread count (2 here), and the large file's rows
# give -j1's wall time beside it.
#
# Writes a markdown table to bench/compression.md (or $VEK_BENCH_OUT) and
# prints it.  VEK_BENCH_PAYLOADS names the payloads to run (default: all of
# corpus tree tar random wav binary); the targets of the others are left out.
#
#   scripts/bench-compression.sh [RUNS]     timed runs per row, default 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_BENCH_BUILD:-$root/build-bench}
out=${VEK_BENCH_OUT:-$root/bench/compression.md}
tree=${VEK_BENCH_TREE:-/usr/include}
libs=${VEK_BENCH_LIBS:-/usr/lib}
binary_mb=${VEK_BENCH_BINARY_MB:-150}
payloads=${VEK_BENCH_PAYLOADS:-corpus tree tar random wav binary}
runs=${1:-1}
for tool in cmake tar gzip pigz xz zstd python3 /usr/bin/time; do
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
[ -d "$libs" ] || { echo "bench-compression: no library folder at $libs (set VEK_BENCH_LIBS)" >&2; exit 1; }
wants() { [[ " $payloads " == *" $1 "* ]]; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-compression.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus/corpus" "$work/wav/wav" "$work/tree" "$work/tar" "$work/random" "$work/binary"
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
# One large file: the tree as a tar; and 20 MB of noise.
tar -C "$work/tree" -cf "$work/tar/tree.tar" tree
head -c 20000000 /dev/urandom >"$work/random/random.bin"
# The binary payload: shared libraries, whole files in name order, as many
# as fit in the size.
if wants binary; then
    find "$libs" -type f -name '*.so*' -print0 2>/dev/null | LC_ALL=C sort -z |
        xargs -0 stat -c '%s %n' | awk -v max=$((binary_mb * 1000000)) \
        '{ size = $1; sub(/^[0-9]+ /, ""); if (total + size <= max) { total += size; print } }' >"$work/binary.list"
    tar -cf "$work/binary/libs.tar" -T "$work/binary.list" 2>/dev/null
fi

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

# The payload of each kind: a folder, or a file.
payload_of() {
    case $1 in
    tar) echo "$work/tar/tree.tar" ;;
    random) echo "$work/random/random.bin" ;;
    binary) echo "$work/binary/libs.tar" ;;
    *) echo "$work/$1/$1" ;;
    esac
}
# A command that writes the payload as one stream on standard output.
stream_of() {
    case $1 in
    tar | random | binary) echo "cat '$(payload_of "$1")'" ;;
    *) echo "tar -C '$work/$1' -cf - '$1'" ;;
    esac
}

for payload in corpus tree tar random wav; do
    wants "$payload" || continue
    dir=$work/$payload
    src=$(payload_of "$payload")
    modes=("")
    case $payload in corpus | tree | wav) modes=("" --no-solid) ;; esac
    for level in 1 2 3 4 5; do
        for mode in "${modes[@]}"; do
            a=$dir/a$level$mode.vek
            row "$payload" "vek -m $level${mode:+ $mode}" "$a" \
                sh -c "rm -f '$a'; exec '$vek' create -q -j2 -m $level $mode '$a' '$src'"
            check "$a" "$src"
            if [ "$payload" = corpus ] || { [ "$payload" = tar ] && [ $level != 2 ] && [ $level -le 3 ]; }; then
                row "$payload" "vek -m $level${mode:+ $mode} -j1" "$dir/j1.vek" \
                    sh -c "rm -f '$dir/j1.vek'; exec '$vek' create -q -j1 -m $level $mode '$dir/j1.vek' '$src'"
                cmp -s "$a" "$dir/j1.vek" ||
                    { echo "bench-compression: -j1 and -j2 differ at -m $level $mode on $payload" >&2; exit 1; }
                rm -f "$dir/j1.vek"
            fi
            rm -f "$a"
        done
    done
    [ "$payload" = wav ] && continue
    in=$(stream_of "$payload")
    [ "$payload" = tar ] && row "$payload" "gzip -1" "$dir/t.gz1" sh -c "$in | gzip -1 >'$dir/t.gz1'"
    row "$payload" "gzip -6" "$dir/t.gz6" sh -c "$in | gzip -6 >'$dir/t.gz6'"
    row "$payload" "pigz -6" "$dir/t.pgz" sh -c "$in | pigz -6 >'$dir/t.pgz'"
    row "$payload" "zstd -3" "$dir/t.zst3" sh -c "$in | zstd -q -3 >'$dir/t.zst3'"
    row "$payload" "zstd -19 -T2" "$dir/t.zst" sh -c "$in | zstd -q -19 -T2 >'$dir/t.zst'"
    row "$payload" "xz -9 -T2" "$dir/t.xz" sh -c "$in | xz -9 -T2 >'$dir/t.xz'"
    rm -f "$dir"/t.*
done
dir=$work/wav
for mode in on off; do
    wants wav || break
    a=$dir/m$mode.vek
    row wav "vek -m 3 --multimedia $mode" "$a" \
        sh -c "rm -f '$a'; exec '$vek' create -q -m 3 --multimedia $mode '$a' '$dir/wav'"
    check "$a" "$dir/wav"
done
# The binary payload: every row on one thread.
if wants binary; then
    dir=$work/binary
    src=$dir/libs.tar
    for level in 1 2 3 4 5; do
        a=$dir/a$level.vek
        row binary "vek -m $level -j1" "$a" sh -c "rm -f '$a'; exec '$vek' create -q -j1 -m $level '$a' '$src'"
        check "$a" "$src"
        rm -f "$a"
    done
    row binary "gzip -6" "$dir/t.gz6" sh -c "gzip -6 <'$src' >'$dir/t.gz6'"
    row binary "zstd -3" "$dir/t.zst3" sh -c "zstd -q -3 -T1 <'$src' >'$dir/t.zst3'"
    row binary "xz -6" "$dir/t.xz6" sh -c "xz -6 -T1 <'$src' >'$dir/t.xz6'"
    rm -f "$dir"/t.*
fi

python3 - "$rows" "$out" "$(git -C "$root" rev-parse --short HEAD)" "$runs" "$(nproc)" "$(uptime | sed 's/.*load average: //')" \
    "$(find "$work/tree/tree" -type f | wc -l)" \
    "corpus=$(du -sb "$work/corpus/corpus" | cut -f1)" "tree=$(du -sb "$work/tree/tree" | cut -f1)" \
    "tar=$(stat -c %s "$work/tar/tree.tar")" "random=$(stat -c %s "$work/random/random.bin")" \
    "wav=$(du -sb "$work/wav/wav" | cut -f1)" \
    "binary=$(stat -c %s "$work/binary/libs.tar" 2>/dev/null || echo 0)" \
    "binaryfiles=$(wc -l <"$work/binary.list" 2>/dev/null || echo 0)" <<'PY'
import sys, datetime
rows_path, out, commit, runs, cores, load, tree_files = sys.argv[1:8]
inputs = dict(a.split('=') for a in sys.argv[8:])
inputs = {k: int(v) for k, v in inputs.items()}
rows = [line.rstrip('\n').split('\t') for line in open(rows_path) if line.strip()]
by = {}
for payload, name, size, t in rows:
    wall, cpu, mem = t.split()
    by.setdefault(payload, []).append((name, int(size), float(wall), float(cpu), int(mem)))
titles = {'corpus': 'Corpus (all files, %.1f MB)' % (inputs['corpus'] / 1e6),
          'tree': 'Software tree (%d files, %.1f MB)' % (int(tree_files), inputs['tree'] / 1e6),
          'tar': 'One large file: a tar of the tree (%.1f MB)' % (inputs['tar'] / 1e6),
          'random': '%.0f MB of random bytes' % (inputs['random'] / 1e6),
          'wav': 'WAV files of the corpus',
          'binary': 'Binary: a tar of %d shared libraries (%.1f MB), one thread each'
                    % (inputs['binaryfiles'], inputs['binary'] / 1e6)}
lines = ['# Compression', '',
         'Made by `scripts/bench-compression.sh` on %s UTC at commit %s, %s run(s) per row (the median), '
         'on %s cores; load average at the end: %s. Wall is the elapsed time; CPU is user + system time of '
         'all threads (the steadier figure on a shared machine); MB/s is input bytes per second of CPU; '
         'memory is the peak resident size of the command. vek runs with -j2 unless a row says -j1; '
         'it is solid unless a row says --no-solid. Other programs read a tar of the payload '
         '(`tar | gzip -6` and so on), or the file itself. Ratios are against gzip -6 of the same payload. '
         'Every vek archive passed `vek test` and was extracted by the module to a tree equal to the '
         'input; -j1 gave the same bytes as -j2 on every row that has both.'
         % (datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M'), commit, runs, cores, load), '']
for payload in ['corpus', 'tree', 'tar', 'random', 'wav', 'binary']:
    entries = by.get(payload, [])
    if not entries:
        continue
    named = dict((e[0], e) for e in entries)
    ref = named.get('gzip -6')
    lines += ['## %s' % titles[payload], '',
              '| command | size | size ÷ gzip -6 | wall | CPU | MB/s | memory |',
              '|---|---:|---:|---:|---:|---:|---:|']
    for n, s, wall, cpu, mem in entries:
        rate = '%.0f' % (inputs[payload] / 1e6 / cpu) if cpu > 0 else '—'
        lines.append('| `%s` | %d | %s | %.2f s | %.2f s | %s | %s |' % (
            n.replace('|', '\\|'), s, '%.3f' % (s / ref[1]) if ref else '', wall, cpu, rate,
            '%.0f MiB' % (mem / 1024) if n.startswith('vek') else ''))
    lines.append('')
t = dict((e[0], e) for e in by.get('tree', []))
l = dict((e[0], e) for e in by.get('tar', []))
r = dict((e[0], e) for e in by.get('random', []))
w = dict((e[0], e) for e in by.get('wav', []))
bins = dict((e[0], e) for e in by.get('binary', []))
def yes(ok):
    return 'yes' if ok else '**no**'
lines += ['## Targets', '', '| target | measured | met |', '|---|---|---|']
if bins:
    v, z = bins['vek -m 1 -j1'], bins['zstd -3']
    lines.append('| binary: `-m 1` ≤ 2.0× the CPU of `zstd -3` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], z[3], v[3] / z[3], yes(v[3] <= 2.0 * z[3])))
    lines.append('| binary: `-m 1` ≤ 1.05× the size of `zstd -3` | %d vs %d: %.3f× | %s |'
                 % (v[1], z[1], v[1] / z[1], yes(v[1] <= 1.05 * z[1])))
    v, g = bins['vek -m 3 -j1'], bins['gzip -6']
    lines.append('| binary: default level ≤ 1.0× the CPU of `gzip -6` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], g[3], v[3] / g[3], yes(v[3] <= g[3])))
    lines.append('| binary: default level ≤ 0.95× the size of `gzip -6` | %d vs %d: %.3f× | %s |'
                 % (v[1], g[1], v[1] / g[1], yes(v[1] <= 0.95 * g[1])))
    v, x = bins['vek -m 5 -j1'], bins['xz -6']
    lines.append('| binary: `-m 5` ≤ the size of `xz -6` | %d vs %d: %.3f× | %s |'
                 % (v[1], x[1], v[1] / x[1], yes(v[1] <= x[1])))
if t and l and r:
    v, z = t['vek -m 1'], t['zstd -3']
    lines.append('| tree: `-m 1` (solid) ≤ 1.5× the CPU of `zstd -3` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], z[3], v[3] / z[3], yes(v[3] <= 1.5 * z[3])))
    lines.append('| tree: `-m 1` (solid) ≤ 1.05× the size of `zstd -3` | %d vs %d: %.3f× | %s |'
                 % (v[1], z[1], v[1] / z[1], yes(v[1] <= 1.05 * z[1])))
    v, g = l['vek -m 1'], l['gzip -1']
    lines.append('| large file: `-m 1` ≤ the CPU of `gzip -1` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], g[3], v[3] / g[3], yes(v[3] <= g[3])))
    v, g = t['vek -m 3'], t['gzip -6']
    lines.append('| tree: default level (solid) ≤ 1.0× the CPU of `gzip -6` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], g[3], v[3] / g[3], yes(v[3] <= g[3])))
    lines.append('| tree: default level (solid) ≤ 0.65× the size of `gzip -6` | %.3f× | %s |'
                 % (v[1] / g[1], yes(v[1] <= 0.65 * g[1])))
    slowest = min(inputs['random'] / 1e6 / r['vek -m %d' % k][3] if r['vek -m %d' % k][3] > 0 else 1e9
                  for k in range(1, 6))
    lines.append('| random bytes: every level ≥ 100 MB/s a core | the slowest level: %s MB/s | %s |'
                 % ('%.0f' % slowest if slowest < 1e9 else 'too fast to time', yes(slowest >= 100)))
    v, z = t['vek -m 5'], t['zstd -19 -T2']
    lines.append('| tree: `-m 5` (solid) ≤ 1.05× the size of `zstd -19` | %d vs %d: %.3f× | %s |'
                 % (v[1], z[1], v[1] / z[1], yes(v[1] <= 1.05 * z[1])))
    lines.append('| tree: `-m 5` (solid) ≤ 1.0× the CPU of `zstd -19` | %.2f s vs %.2f s: %.2f× | %s |'
                 % (v[3], z[3], v[3] / z[3], yes(v[3] <= z[3])))
    for k in (1, 3):
        a, b = l['vek -m %d' % k], l['vek -m %d -j1' % k]
        lines.append('| large file: `-m %d -j2` ≤ 0.6× the wall time of `-j1` | %.2f s vs %.2f s: %.2f× | %s |'
                     % (k, a[2], b[2], a[2] / b[2], yes(a[2] <= 0.6 * b[2])))
peak = max(e[4] for p in by.values() for e in p if e[0].startswith('vek'))
lines.append('| memory of `vek create` under 256 MiB | at most %.0f MiB | %s |' % (peak / 1024, yes(peak < 256 * 1024)))
if 'corpus' in by and l:
    lines.append('| the same archive for any `-j` | -j1 equals -j2 on the corpus at every level and on the large file | yes |')
if w:
    m = w['vek -m 3 --multimedia on'][1] / w['vek -m 3 --multimedia off'][1]
    lines.append('| WAV markedly smaller with multimedia blocks than without | %.1f%% smaller | %s |'
                 % ((1 - m) * 100, yes(m <= 0.95)))
text = '\n'.join(lines) + '\n'
open(out, 'w').write(text)
print(text)
PY
