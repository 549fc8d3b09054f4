#!/usr/bin/env bash
# Speed and footprint of the self-extractor against the usual ways of
# shipping a folder, measured in one run on this machine:
#   - end-to-end extraction (wall and processor time, peak memory, archive
#     size) of the test corpus, a real software tree (a copy of /usr/include
#     with the test corpus) and the corpus's WAV files: `setup.run -s` made by
#     `vek create --sfx` (solid and not) against makeself installers (gzip,
#     zstd), tar -xzf, tar --zstd -xf and unzip, and the floor: tar -xf of
#     the uncompressed tar and cp -a of the folder; the software tree also
#     into a folder on tmpfs (/dev/shm);
#   - system calls per extracted file of the software tree (strace), ours on
#     both ways of the file layer, beside tar and unzip, and ours on the same
#     tree with the symbolic links of /usr/include that stay inside it;
#   - start-up: a self-extractor holding one 1 KB file against makeself's and
#     against a static program that makes a folder and writes one 1 KB file
#     (bench/startup_floor.c, the floor);
#   - decoder throughput against gzip -d and zstd -d of the same data;
#   - module sizes.
# It reads nothing outside the repository but /usr/include (copied as sample
# data) and the tools it runs.
# Writes bench/results.md (medians and ratios).  Timing by hyperfine, peak
# memory by GNU time.  Installs nothing: scripts/install-deps.sh does.
#
#   scripts/bench.sh [--fresh] [--quick]
#     --fresh  remake payloads and competitors' archives (normally kept in
#              the work folder between runs; ours are remade whenever the
#              binaries change)
#     --quick  fewer timed runs
# With VEK_BENCH_CANDIDATE=/path/to/vek-sfx, the same archives are also run
# behind that module (rows "candidate"), to measure a change to the module
# before it lands; VEK_BENCH_CANDIDATE_DECODER=/path/to/vek-decode-bench (built
# from the same change) adds a decoder column.
# Environment: VEK_BENCH_BUILD (release build folder, default build-bench in
# the tree), VEK_BENCH_WORK (payloads, archives and raw results, default
# work/ in the build folder), VEK_BENCH_OUT (the report, default
# bench/results.md).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_BENCH_BUILD:-$root/build-bench}
work=${VEK_BENCH_WORK:-$build/work}
report=${VEK_BENCH_OUT:-$root/bench/results.md}
fresh=0
runs=5
startup_runs=40
for arg in "$@"; do
    case $arg in
        --fresh) fresh=1 ;;
        --quick) runs=3; startup_runs=20 ;;
        -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
        *) echo "bench: unknown option $arg" >&2; exit 2 ;;
    esac
done

say() { printf 'bench: %s\n' "$*" >&2; }

# ------------------------------------------------------------------ tools
missing=()
for tool in cmake hyperfine makeself zip unzip gzip xz zstd tar python3 strace; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1 || missing+=("GNU time (/usr/bin/time)")
if [ ${#missing[@]} -gt 0 ]; then
    say "missing: ${missing[*]}"
    say "run scripts/install-deps.sh, then try again"
    exit 1
fi

# ------------------------------------------------------------------ build
say "building release binaries in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF -DVEK_TESTS=OFF -DVEK_BENCH=ON >/dev/null
for target in vek vek-sfx vek-decode-bench vek-decode-bench-o2; do
    cmake --build "$build" -j"$(nproc)" --target "$target" >"$build/bench-build-$target.log" 2>&1 ||
        say "$target did not build (see $build/bench-build-$target.log); its rows are left out"
done
vek=$build/vek/vek
sfx=$build/vek-sfx
decoder=$build/bench/vek-decode-bench
have_ours=1
[ -x "$vek" ] && [ -x "$sfx" ] || have_ours=0

win_module=
if [ -f "$root/cmake/toolchain-i686-mingw.cmake" ] && command -v i686-w64-mingw32-g++ >/dev/null; then
    say "cross-building the Windows module in $build-win32"
    if cmake -S "$root" -B "$build-win32" -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null 2>&1 &&
        cmake --build "$build-win32" -j"$(nproc)" >/dev/null 2>&1; then
        win_module=$(find "$build-win32" -name 'vek-sfx.exe' -type f | head -n1)
    fi
    [ -n "$win_module" ] || say "the Windows module did not build; its size is left out"
fi

arm64_module=
if command -v aarch64-linux-gnu-g++ >/dev/null; then
    say "cross-building the arm64 module in $build-arm64"
    if VEK_ARM64_BUILD=$build-arm64 "$root/scripts/build-arm64.sh" >/dev/null 2>&1; then
        arm64_module=$build-arm64/vek-sfx-arm64
    fi
    [ -n "$arm64_module" ] || say "the arm64 module did not build; its size is left out"
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The commit the binaries were built from (the tree may move during a run).
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit="$commit (with changes not committed)"

# --------------------------------------------------------------- payloads
src=$work/src
arch=$work/arch
out=$work/out
raw=$work/raw
if [ $fresh = 1 ]; then rm -rf "$src" "$arch"; fi
mkdir -p "$src" "$arch" "$out" "$raw"
rm -rf "${raw:?}"/*

# The test files gathered by the build (tests/data/README.md).
corpus=$build/corpus
for f in "$corpus"/alice29.txt "$corpus"/Noise.wav "$corpus"/Front_Center.wav; do
    [ -f "$f" ] || { say "$f is missing (tests/data/README.md; scripts/install-deps.sh)"; exit 1; }
done

# Every payload is one folder, $src/NAME/NAME, archived from $src/NAME so that
# every tool stores the same relative names.
if [ ! -d "$src/corpus/corpus" ]; then
    mkdir -p "$src/corpus/corpus"
    find "$corpus" -maxdepth 1 -type f ! -name '*.md' ! -name SHA256SUMS -exec cp {} "$src/corpus/corpus/" \;
    chmod -R u+w "$src/corpus"
fi
if [ ! -d "$src/wav/wav" ]; then
    mkdir -p "$src/wav/wav"
    cp "$corpus"/*.wav "$src/wav/wav/"
    chmod -R u+w "$src/wav"
fi
if [ ! -f "$src/tree/.done" ]; then
    rm -rf "$src/tree"
    mkdir -p "$src/tree/tree"
    say "copying a software tree (/usr/include and the test corpus)"
    cp -a /usr/include "$src/tree/tree/include"
    # Links are left out: the tools disagree on how to store them.
    find "$src/tree/tree" -type l -delete
    # Names that differ only in case would be one name in the archive (vek
    # refuses them): keep the first of each such set.
    find "$src/tree/tree" -type f | LC_ALL=C sort | awk '{ k = tolower($0); if (seen[k]++) print }' |
        while IFS= read -r f; do rm -f "$f"; done
    cp -r "$src/corpus/corpus" "$src/tree/tree/corpus"
    chmod -R u+w "$src/tree"
    touch "$src/tree/.done"
fi
# The tree again with the symbolic links of /usr/include whose targets stay
# inside the copy (relative, resolving within it), for the system calls a
# tree with links costs.
if [ ! -f "$src/links/.done" ]; then
    rm -rf "$src/links"
    mkdir -p "$src/links"
    cp -a "$src/tree/tree" "$src/links/links"
    root_links=$src/links/links
    (cd /usr/include && find . -type l) | while IFS= read -r l; do
        t=$(readlink "/usr/include/$l")
        case $t in /*) continue ;; esac
        d=$(dirname "$root_links/include/$l")
        [ -d "$d" ] || continue
        r=$(realpath -m "$d/$t")
        case $r in "$root_links"/*) ;; *) continue ;; esac
        [ -e "$r" ] || continue
        rm -rf "$root_links/include/$l"
        ln -s "$t" "$root_links/include/$l"
    done
    touch "$src/links/.done"
fi
if [ ! -d "$src/tiny/tiny" ]; then
    mkdir -p "$src/tiny/tiny"
    head -c 1024 /dev/urandom >"$src/tiny/tiny/one.bin"
fi

# Decoder data: the corpus's text files (eight times over, so that a run
# takes long enough to time a separate process), its WAV data (sixteen times
# over) and the software tree as one tar file.
mkdir -p "$src/dec"
if [ ! -f "$src/dec/text.bin" ]; then
    for _ in 1 2 3 4 5 6 7 8; do cat "$src/corpus/corpus"/*.txt; done >"$src/dec/text.bin"
fi
if [ ! -f "$src/dec/wav.bin" ]; then
    for _ in $(seq 16); do cat "$src/corpus/corpus"/*.wav; done >"$src/dec/wav.bin"
fi
if [ ! -f "$src/dec/tree.bin" ]; then
    tar -C "$src/tree" -cf "$src/dec/tree.bin" tree
fi

# ---------------------------------------------------------------- archives
# Ours are remade when the archiver or the module is newer than they are.
ours() {  # OUTPUT PATH [options...]
    local output=$1 path=$2
    shift 2
    [ $have_ours = 1 ] || return 0
    if [ ! -f "$output" ] || [ "$vek" -nt "$output" ] || [ "$sfx" -nt "$output" ]; then
        rm -f "$output"
        "$vek" create --quiet "$@" "$output" "$path" >/dev/null
    fi
}
theirs() {  # OUTPUT COMMAND... (run only when OUTPUT is missing)
    local output=$1
    shift
    if [ ! -f "$output" ]; then
        rm -f "$output"
        "$@" >/dev/null 2>&1 || { say "failed: $*"; rm -f "$output"; return 1; }
    fi
}

make_archives() {  # NAME
    local name=$1 a=$arch/$1 s=$src/$1
    mkdir -p "$a"
    say "archives of $name"
    ours "$a/vek.run" "$s/$name" --sfx="$sfx" --no-solid
    ours "$a/vek-solid.run" "$s/$name" --sfx="$sfx" --solid
    theirs "$a/makeself-gzip.run" makeself --gzip --nox11 --quiet "$s/$name" "$a/makeself-gzip.run" bench echo
    theirs "$a/makeself-zstd.run" makeself --zstd --nox11 --quiet "$s/$name" "$a/makeself-zstd.run" bench echo
    theirs "$a/tar.gz" tar -C "$s" -czf "$a/tar.gz" "$name"
    theirs "$a/tar.zst" tar -C "$s" --zstd -cf "$a/tar.zst" "$name"
    theirs "$a/tar.tar" tar -C "$s" -cf "$a/tar.tar" "$name"
    theirs "$a/zip.zip" sh -c "cd '$s' && zip -9 -r -q '$a/zip.zip' '$name'"
}

# ------------------------------------------------------------ end to end
# One hyperfine run per payload, every way of extracting into a fresh empty
# folder; then one more run of each under GNU time for the peak memory, and a
# check that our extraction gives back the payload exactly.
extract_cmd() {  # METHOD ARCHIVE TARGET
    case $1 in
        vek|vek-solid|candidate|candidate-solid) echo "cd '$3' && '$2' -s" ;;
        makeself-*) echo "'$2' --noexec --quiet --target '$3'" ;;
        tar.gz) echo "tar -C '$3' -xzf '$2'" ;;
        tar.zst) echo "tar -C '$3' --zstd -xf '$2'" ;;
        tar.tar) echo "tar -C '$3' -xf '$2'" ;;
        cp) echo "cp -a '$2' '$3/'" ;;
        zip.zip) echo "unzip -q -o '$2' -d '$3'" ;;
    esac
}
methods=(vek vek-solid makeself-gzip makeself-zstd tar.gz tar.zst zip.zip tar.tar cp)
candidate=${VEK_BENCH_CANDIDATE:-}
if [ -n "$candidate" ]; then methods=(vek vek-solid candidate candidate-solid "${methods[@]:2}"); fi
archive_of() {
    case $1 in
        vek|vek-solid|candidate*|makeself-*) echo "$arch/$2/$1.run" ;;
        cp) echo "$src/$2/$2" ;;  # the folder itself
        *) echo "$arch/$2/$1" ;;
    esac
}

# The candidate module in front of our archives: the archive part of a
# self-extractor is what follows the module it was made with.
make_candidates() {  # NAME
    local a=$arch/$1 skip m
    [ -n "$candidate" ] && [ -f "$a/vek.run" ] || return 0
    skip=$(($(stat -c %s "$sfx") + 1))
    for m in vek vek-solid; do
        { cat "$candidate"; tail -c +"$skip" "$a/$m.run"; } >"$a/candidate${m#vek}.run"
        chmod +x "$a/candidate${m#vek}.run"
    done
}

end_to_end() {  # NAME RUNS [TARGET-ROOT LABEL]
    local name=$1 n=$2 root=${3:-$out} label=${4:-$1} cmds=() m a
    local target=$root/x
    for m in "${methods[@]}"; do
        a=$(archive_of "$m" "$name")
        [ -e "$a" ] || continue
        cmds+=(-n "$m" "$(extract_cmd "$m" "$a" "$target")")
        if [ -f "$a" ]; then stat -c %s "$a" >"$raw/$label.$m.size"; fi
    done
    say "timing extraction of $label"
    hyperfine --style none --runs "$n" --warmup 1 \
        --prepare "rm -rf '$target' && mkdir -p '$target'" \
        --export-json "$raw/$label.e2e.json" "${cmds[@]}" >/dev/null
    for m in "${methods[@]}"; do
        a=$(archive_of "$m" "$name")
        [ -e "$a" ] || continue
        rm -rf "$target" && mkdir -p "$target"
        /usr/bin/time -f %M -o "$raw/$label.$m.rss" sh -c "$(extract_cmd "$m" "$a" "$target")" >/dev/null 2>&1 ||
            echo "failed" >"$raw/$label.$m.rss"
        if [ "${m#vek}" != "$m" ] || [ "${m#candidate}" != "$m" ]; then
            if diff -r "$src/$name/$name" "$target/$name" >/dev/null 2>&1; then
                echo ok >"$raw/$label.$m.check"
            else
                echo DIFFERS >"$raw/$label.$m.check"
            fi
        fi
    done
    rm -rf "$target"
}

# Peak memory of our module itself, not of a shell around it.
module_rss() {  # NAME
    local target=$out/x
    [ -f "$arch/$1/vek.run" ] || return 0
    rm -rf "$target" && mkdir -p "$target"
    (cd "$target" && /usr/bin/time -f %M -o "$raw/$1.vek.rss" "$arch/$1/vek.run" -s >/dev/null 2>&1) || true
    rm -rf "$target" && mkdir -p "$target"
    (cd "$target" && /usr/bin/time -f %M -o "$raw/$1.vek-solid.rss" "$arch/$1/vek-solid.run" -s >/dev/null 2>&1) || true
    rm -rf "$target"
}

for name in corpus wav tree; do
    make_archives "$name"
    make_candidates "$name"
done
mkdir -p "$arch/links"
ours "$arch/links/vek.run" "$src/links/links" --sfx="$sfx"
ours "$arch/links/vek-solid.run" "$src/links/links" --sfx="$sfx" --solid
end_to_end wav $((runs * 4))
module_rss wav
end_to_end corpus $((runs * 4))
module_rss corpus
end_to_end tree "$runs"
module_rss tree
# The same tree into a folder in memory: no disk behind the files made.
shm=$(mktemp -d /dev/shm/vek-bench.XXXXXX 2>/dev/null || true)
if [ -n "$shm" ]; then
    end_to_end tree "$runs" "$shm" tree-tmpfs
    rm -rf "$shm"
else
    say "no tmpfs at /dev/shm: the tree's extraction into memory is left out"
fi

# ----------------------------------------------------------- system calls
# Every call of the extraction, child processes included (tar's gzip), from
# a full trace: strace's own summary leaves out calls it has no name for.
count_calls() {  # NAME METHOD LABEL [VARIABLE=VALUE]
    local name=$1 m=$2 label=$3 a target=$out/x
    a=$(archive_of "$m" "$name")
    [ -f "$a" ] || return 0
    rm -rf "$target" && mkdir -p "$target"
    env ${4:-VEK_BENCH=1} strace -f -qq -o "$raw/trace" sh -c "$(extract_cmd "$m" "$a" "$target")" >/dev/null 2>&1 || true
    grep -v -e ' +++ ' -e ' --- ' -e ' resumed>' "$raw/trace" | wc -l >"$raw/$name.$label.calls"
    find "$target" \( -type f -o -type l \) | wc -l >"$raw/$name.$label.files"
    rm -rf "$target" "$raw/trace"
}
say "counting system calls"
count_calls tree vek vek
count_calls tree vek-solid vek-solid
count_calls tree vek vek-walk VEK_FILE_WALK=1
count_calls tree vek-solid vek-solid-walk VEK_FILE_WALK=1
count_calls tree tar.gz tar.gz
count_calls tree tar.zst tar.zst
count_calls tree zip.zip zip.zip
count_calls tree tar.tar tar.tar
count_calls links vek vek
count_calls links vek-solid vek-solid

# --------------------------------------------------------------- start-up
say "timing start-up"
mkdir -p "$arch/tiny"
ours "$arch/tiny/vek.run" "$src/tiny/tiny" --sfx="$sfx"
theirs "$arch/tiny/makeself.run" makeself --gzip --nox11 --quiet "$src/tiny/tiny" "$arch/tiny/makeself.run" bench echo
mkdir -p "$out/startup"
floor=$build/startup-floor
if [ ! -x "$floor" ] || [ "$root/bench/startup_floor.c" -nt "$floor" ]; then
    if command -v musl-gcc >/dev/null; then
        musl-gcc -O2 -static -s -o "$floor" "$root/bench/startup_floor.c" || rm -f "$floor"
    else
        cc -O2 -static -s -o "$floor" "$root/bench/startup_floor.c" || rm -f "$floor"
    fi
fi
startup_cmds=()
if [ -f "$arch/tiny/vek.run" ]; then startup_cmds+=(-n vek "$arch/tiny/vek.run -s"); fi
if [ -x "$floor" ]; then startup_cmds+=(-n floor "$floor $out/startup/tiny"); fi
startup_cmds+=(-n makeself "$arch/tiny/makeself.run --noexec --quiet --target $out/startup/m")
(cd "$out/startup" && hyperfine -N --style none --runs "$startup_runs" --warmup 3 \
    --prepare "rm -rf $out/startup/tiny $out/startup/m" \
    --export-json "$raw/startup.json" "${startup_cmds[@]}" >/dev/null)
rm -rf "$out/startup" && mkdir -p "$out/startup"
if [ -f "$arch/tiny/vek.run" ]; then
    (cd "$out/startup" && /usr/bin/time -f %M -o "$raw/startup.vek.rss" "$arch/tiny/vek.run" -s >/dev/null 2>&1) || true
    stat -c %s "$arch/tiny/vek.run" >"$raw/startup.vek.size"
    (cd "$out/startup" && rm -rf tiny && env VEK_BENCH=1 strace -f -qq -o "$raw/trace" "$arch/tiny/vek.run" -s >/dev/null 2>&1) || true
    grep -v -e ' +++ ' -e ' --- ' -e ' resumed>' "$raw/trace" | wc -l >"$raw/startup.vek.calls"
fi
if [ -x "$floor" ]; then
    (cd "$out/startup" && rm -rf tiny && /usr/bin/time -f %M -o "$raw/startup.floor.rss" "$floor" tiny) || true
    stat -c %s "$floor" >"$raw/startup.floor.size"
    (cd "$out/startup" && rm -rf tiny && strace -f -qq -o "$raw/trace" "$floor" tiny) || true
    grep -v -e ' +++ ' -e ' --- ' -e ' resumed>' "$raw/trace" | wc -l >"$raw/startup.floor.calls"
fi
rm -f "$raw/trace"
/usr/bin/time -f %M -o "$raw/startup.makeself.rss" "$arch/tiny/makeself.run" --noexec --quiet --target "$out/startup/m" >/dev/null 2>&1 || true
stat -c %s "$arch/tiny/makeself.run" >"$raw/startup.makeself.size"
rm -rf "$out/startup"

# ------------------------------------------------------ decoder throughput
say "timing the decoders"
for d in text wav tree; do
    data=$src/dec/$d.bin
    mkdir -p "$arch/dec"
    ours "$arch/dec/$d.vek" "$data"
    theirs "$arch/dec/$d.gz" sh -c "gzip -c '$data' >'$arch/dec/$d.gz'"
    theirs "$arch/dec/$d.zst" sh -c "zstd -q -c '$data' >'$arch/dec/$d.zst'"
    stat -c %s "$data" >"$raw/dec.$d.bytes"
    dec_runs=$runs
    [ "$d" = tree ] || dec_runs=$((runs * 4))
    if [ -x "$decoder" ] && [ -f "$arch/dec/$d.vek" ]; then
        "$decoder" --runs "$dec_runs" "$arch/dec/$d.vek" >"$raw/dec.$d.vek" || true
    fi
    if [ -n "${VEK_BENCH_CANDIDATE_DECODER:-}" ] && [ -f "$arch/dec/$d.vek" ]; then
        "$VEK_BENCH_CANDIDATE_DECODER" --runs "$dec_runs" "$arch/dec/$d.vek" >"$raw/dec.$d.cand" || true
    fi
    if [ -x "$build/bench/vek-decode-bench-o2" ] && [ -f "$arch/dec/$d.vek" ]; then
        "$build/bench/vek-decode-bench-o2" --runs "$dec_runs" "$arch/dec/$d.vek" >"$raw/dec.$d.vek-o2" || true
    fi
    hyperfine -N --style none --runs "$dec_runs" --warmup 1 --export-json "$raw/dec.$d.json" \
        -n gzip "gzip -dc $arch/dec/$d.gz" -n zstd "zstd -dqc $arch/dec/$d.zst" >/dev/null
done

# ------------------------------------------------------------ module sizes
if [ -f "$sfx" ]; then stat -c %s "$sfx" >"$raw/module.posix.size"; fi
if [ -n "$win_module" ]; then stat -c %s "$win_module" >"$raw/module.win32.size"; fi
if [ -n "$arm64_module" ]; then stat -c %s "$arm64_module" >"$raw/module.arm64.size"; fi
if [ -n "$candidate" ]; then stat -c %s "$candidate" >"$raw/module.candidate.size"; fi

# ------------------------------------------------------------------ report
say "writing $report"
for name in corpus wav tree; do
    printf '%s %s\n' "$(du -sb "$src/$name/$name" | cut -f1)" \
        "$(find "$src/$name/$name" -type f | wc -l)" >"$raw/$name.payload"
done
{
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit=$commit"
    echo "cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n1)"
    echo "cores=$(nproc)"
    echo "runs=$runs"
    echo "startup_runs=$startup_runs"
    echo "load=$load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$raw/machine"
python3 - "$raw" >"$report" <<'PY'
import json, os, sys

raw = sys.argv[1]

def text(name, default=None):
    try:
        with open(os.path.join(raw, name)) as f:
            return f.read().strip()
    except OSError:
        return default

def num(name):
    t = text(name)
    try:
        return float(t)
    except (TypeError, ValueError):
        return None

def hyper(name):
    t = text(name)
    if not t:
        return {}
    return {r["command"]: r for r in json.loads(t)["results"]}

def kv(line):
    return dict(p.split("=", 1) for p in (line or "").split() if "=" in p)

def mib(b):
    return "–" if b is None else "%.2f MiB" % (b / 1048576) if b >= 1048576 else "%.1f KiB" % (b / 1024)

def secs(s):
    return "–" if s is None else ("%.0f ms" % (s * 1000) if s < 10 else "%.2f s" % s)

def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b

def fx(r):
    return "–" if r is None else "%.2f×" % r

def met(ok):
    return "–" if ok is None else ("yes" if ok else "**no**")

machine = dict(l.split("=", 1) for l in (text("machine") or "").splitlines() if "=" in l)
out = []
w = out.append
w("# Benchmarks")
w("")
w("Made by `scripts/bench.sh` on %s at commit %s (%s, %s cores). Times are medians of "
  "hyperfine runs (%s for the software tree, %s for the small payloads, %s for start-up) with "
  "every file in the page cache; each extraction goes into a fresh empty folder. Peak memory is "
  "the largest resident set of the run (GNU time). Ratios above 1 favour vek. Processor time "
  "(user + system, mean of the runs, child processes included) is shown beside the wall time: on a "
  "busy machine it is the steadier figure, though a tool that runs its decompressor as a second "
  "process (tar -z, makeself) can finish in less wall time than its processor time on two cores. "
  "Load average before / after the run: %s."
  % (machine.get("date"), machine.get("commit"), machine.get("cpu"), machine.get("cores"),
     machine.get("runs"), int(machine.get("runs", "0")) * 4, machine.get("startup_runs"),
     machine.get("load", "unknown")))
w("")
head_len = len(out)

labels = {
    "vek": "`setup.run -s` (vek, default level)",
    "vek-solid": "`setup.run -s` (vek, default level, solid)",
    "makeself-gzip": "makeself, gzip, `--noexec --target`",
    "makeself-zstd": "makeself, zstd, `--noexec --target`",
    "tar.gz": "`tar -xzf`",
    "tar.zst": "`tar --zstd -xf`",
    "zip.zip": "`unzip` of `zip -9`",
    "tar.tar": "`tar -xf` of the uncompressed tar (floor)",
    "cp": "`cp -a` of the folder",
    "candidate": "`setup.run -s`, candidate module",
    "candidate-solid": "`setup.run -s`, candidate module, solid",
}
payload_titles = {"corpus": "Corpus", "tree": "Software tree (/usr/include and the corpus)",
                  "tree-tmpfs": "Software tree (/usr/include and the corpus) into tmpfs",
                  "wav": "WAV files of the corpus"}
targets = []
e2e = {}
for name in ("corpus", "tree", "tree-tmpfs", "wav"):
    res = hyper(name + ".e2e.json")
    if not res:
        continue
    e2e[name] = res
    size, files = (text(name.replace("-tmpfs", "") + ".payload") or "0 0").split()
    w("## End-to-end extraction: %s, %s in %s files" % (payload_titles[name], mib(float(size)), files))
    w("")
    w("| extractor | archive | median | min | processor | peak memory | time ÷ vek's | time ÷ vek solid's | time ÷ floor's | output |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    ours = res.get("vek", {}).get("median")
    ours_solid = res.get("vek-solid", {}).get("median")
    floor = res.get("tar.tar", {}).get("median")
    for m, r in res.items():
        rss = num("%s.%s.rss" % (name, m))
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            labels.get(m, m), mib(num("%s.%s.size" % (name, m))), secs(r["median"]), secs(r["min"]),
            secs(r.get("user", 0) + r.get("system", 0)),
            mib(rss * 1024) if rss else "–", fx(ratio(r["median"], ours)),
            fx(ratio(r["median"], ours_solid)), fx(ratio(r["median"], floor)),
            text("%s.%s.check" % (name, m), "")))
    w("")
    if name in ("tree", "tree-tmpfs"):
        cpu = lambda m: (lambda r: None if not r else r.get("user", 0) + r.get("system", 0))(res.get(m))
        for m, limit in (("vek", 1.1), ("vek-solid", 0.8), ("candidate", 1.1), ("candidate-solid", 0.8)):
            if m not in res:
                continue
            r = ratio(res[m]["median"], floor)
            c = ratio(cpu(m), cpu("tar.tar"))
            targets.append(("%s, %s: time ≤ %.1f× the floor's (`tar -xf` of the uncompressed tar); wall (processor)" % (
                                payload_titles[name], m, limit),
                            "%s (%s)" % (fx(r), fx(c)), met(None if r is None else r <= limit)))
    if name == "tree":
        cpu = lambda m: (lambda r: None if not r else r.get("user", 0) + r.get("system", 0))(res.get(m))
        for m in [x for x in ("vek", "vek-solid", "candidate", "candidate-solid") if x in res]:
            for peer, limit in (("tar.gz", 1.0), ("makeself-zstd", 1.0), ("makeself-gzip", 0.5)):
                r = ratio(res[m]["median"], res.get(peer, {}).get("median"))
                c = ratio(cpu(m), cpu(peer))
                targets.append(("%s, %s: time ≤ %.1f× %s's; wall (processor)" % (
                                    payload_titles[name], m, limit, labels[peer]),
                                "%s (%s)" % (fx(r), fx(c)), met(None if r is None else r <= limit)))

calls = []
for label, title in (("vek", "`setup.run -s` (vek)"), ("vek-solid", "`setup.run -s` (vek, solid)"),
                     ("vek-walk", "`setup.run -s` (vek), walk forced (VEK_FILE_WALK=1)"),
                     ("vek-solid-walk", "`setup.run -s` (vek, solid), walk forced"),
                     ("tar.gz", "`tar -xzf` (with gzip)"), ("tar.zst", "`tar --zstd -xf` (with zstd)"),
                     ("zip.zip", "`unzip`"), ("tar.tar", "`tar -xf` of the uncompressed tar"),
                     ("links/vek", "`setup.run -s` (vek), the tree with its links"),
                     ("links/vek-solid", "`setup.run -s` (vek, solid), the tree with its links")):
    tree, lab = label.split("/") if "/" in label else ("tree", label)
    n, f = num("%s.%s.calls" % (tree, lab)), num("%s.%s.files" % (tree, lab))
    if n and f:
        calls.append((label, title, n, f))
if calls:
    w("## System calls: software tree")
    w("")
    w("Every call of one extraction, child processes included, counted in a full `strace -f` trace "
      "(strace's own summary leaves out calls it has no name for, such as fchmodat2).")
    w("")
    w("| extractor | calls | files and links | calls per entry |")
    w("|---|---:|---:|---:|")
    per = {}
    for label, title, n, f in calls:
        w("| %s | %d | %d | %.2f |" % (title, n, f, n / f))
        per[label] = n / f
        if label in ("vek", "vek-solid", "vek-walk", "vek-solid-walk"):
            targets.append(("System calls per extracted file, %s: ≤ 8" % label, "%.2f" % (n / f), met(n / f <= 8)))
    for m in ("vek", "vek-solid"):
        if "links/" + m in per and m in per:
            v, plain = per["links/" + m], per[m]
            targets.append(("System calls per entry with links, %s: ≤ 6 and no more than without links (%.2f)" % (m, plain),
                            "%.2f" % v, met(v <= 6 and v <= plain + 0.05)))
    w("")

st = hyper("startup.json")
if st:
    w("## Start-up: one 1 KB file")
    w("")
    w("| extractor | file | median | min | peak memory | system calls |")
    w("|---|---:|---:|---:|---:|---:|")
    names = {"vek": "`setup.run -s` (vek)", "makeself": "makeself, `--noexec --target`",
             "floor": "static program: one folder, one 1 KB file (floor)"}
    for m, r in st.items():
        rss = num("startup.%s.rss" % m)
        n = num("startup.%s.calls" % m)
        w("| %s | %s | %s | %s | %s | %s |" % (
            names.get(m, m), mib(num("startup.%s.size" % m)), "%.2f ms" % (r["median"] * 1000),
            "%.2f ms" % (r["min"] * 1000), mib(rss * 1024) if rss else "–", "–" if n is None else "%d" % n))
    w("")
    v = st.get("vek", {}).get("median")
    targets.append(("Start-up with a 1 KB payload ≤ 2 ms (median)",
                     "–" if v is None else "%.2f ms" % (v * 1000), met(None if v is None else v <= 0.002)))
    f = st.get("floor", {}).get("median")
    r = ratio(v, f)
    targets.append(("Start-up ≤ 1.5× the static floor program's (median)", fx(r), met(None if r is None else r <= 1.5)))

rss_all = []
for key in ["%s.%s.rss" % (n, m) for n in ("corpus", "tree", "tree-tmpfs", "wav") for m in ("vek", "vek-solid")] + ["startup.vek.rss"]:
    v = num(key)
    if v:
        rss_all.append(v)
if rss_all:
    peak = max(rss_all) * 1024
    targets.append(("Peak memory of `setup.run -s` < 4 MiB (largest seen)", mib(peak), met(peak < 4 * 1048576)))

dec_titles = {"text": "corpus text files ×8", "wav": "corpus WAV data ×16", "tree": "software tree as one tar file"}
rows = []
for d in ("text", "wav", "tree"):
    res = hyper("dec.%s.json" % d)
    ours = kv(text("dec.%s.vek" % d))
    ours2 = kv(text("dec.%s.vek-o2" % d))
    cand = kv(text("dec.%s.cand" % d))
    size = num("dec.%s.bytes" % d)
    if not res and not ours:
        continue
    def rate(r):
        return None if not r or not size else size / r["median"] / 1e6
    g, z = rate(res.get("gzip")), rate(res.get("zstd"))
    def cpu_rate(r):
        return None if not r or not size else size / (r["user"] + r["system"]) / 1e6
    v = float(ours["mbps"]) if "mbps" in ours else None
    v2 = float(ours2["mbps"]) if "mbps" in ours2 else None
    vc = float(ours["mbps_cpu"]) if "mbps_cpu" in ours else None
    vc2 = float(ours2["mbps_cpu"]) if "mbps_cpu" in ours2 else None
    gc, zc = cpu_rate(res.get("gzip")), cpu_rate(res.get("zstd"))
    crc = ours.get("crc", "–")
    if cand:
        crc += " / " + cand.get("crc", "–")
    vk = float(cand["mbps"]) if "mbps" in cand else None
    vkc = float(cand["mbps_cpu"]) if "mbps_cpu" in cand else None
    rows.append((d, size, v, v2, g, z, crc, vc, vc2, gc, zc, vk, vkc))
    if d in ("text", "wav"):
        limit = 2.0 if d == "text" else 1.0
        r, rc = ratio(v, g), ratio(vc, gc)
        targets.append(("Decoder ≥ %.0f× `gzip -d` on the %s; wall (processor)" % (limit, dec_titles[d]),
                        "%s (%s)" % (fx(r), fx(rc)), met(None if r is None else r >= limit)))
        if vk is not None:
            r, rc = ratio(vk, g), ratio(vkc, gc)
            targets.append(("Candidate decoder ≥ %.0f× `gzip -d` on the %s; wall (processor)" % (limit, dec_titles[d]),
                            "%s (%s)" % (fx(r), fx(rc)), met(None if r is None else r >= limit)))
if rows:
    w("## Decoder throughput (MB/s of output, 1 MB = 10⁶ bytes)")
    w("")
    w("Ours: the module's decoder in test mode (no output file, CRC on) inside one process, "
      "`bench/decode_bench.cpp`; `-O2` is the same code built with -O2 instead of the module's -Os; candidate, when given, is a build with a proposed change. "
      "Theirs: `gzip -dc` and `zstd -dc` to /dev/null, process start included.")
    w("")
    f1 = lambda x: "–" if x is None else "%.1f" % x
    for title, pick in (("By wall time (median)", lambda r: (r[2], r[3], r[4], r[5], r[11])),
                        ("By processor time (median for ours, mean for theirs)", lambda r: (r[7], r[8], r[9], r[10], r[12]))):
        w(title + ":")
        w("")
        w("| data | size | vek (-Os, as shipped) | vek (-O2) | candidate | gzip -d | zstd -d | vek ÷ gzip | candidate ÷ gzip | vek ÷ zstd | CRC |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for row in rows:
            v, v2, g, z, k = pick(row)
            w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                dec_titles[row[0]], mib(row[1]), f1(v), f1(v2), f1(k), f1(g), f1(z), fx(ratio(v, g)),
                fx(ratio(k, g)), fx(ratio(v, z)), row[6]))
        w("")

w("## Module sizes")
w("")
w("| module | size |")
w("|---|---:|")
for key, label in (("posix", "`vek-sfx` (POSIX, stripped)"), ("arm64", "`vek-sfx-arm64` (Linux, aarch64)"),
                   ("win32", "`vek-sfx.exe` (Windows, i686)"),
                   ("candidate", "candidate module (POSIX)")):
    v = num("module.%s.size" % key)
    if key == "candidate" and v is None:
        continue
    w("| %s | %s |" % (label, "not built" if v is None else "%d bytes (%.1f KiB)" % (v, v / 1024)))
    if v is not None:
        targets.append(("%s within the 112 KiB budget" % label, "%.1f KiB" % (v / 1024), met(v <= 112 * 1024)))
w("")

summary = ["## Targets", "", "| target | measured | met |", "|---|---:|---|"]
summary += ["| %s | %s | %s |" % t for t in targets]
out[head_len:head_len] = summary + [""]
print("\n".join(out))
PY
cat "$report"
