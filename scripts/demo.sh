#!/usr/bin/env bash
# The main job from start to end: builds the archiver `vek` and the module
# `vek-sfx`, installs them (vek in bin/, the modules in lib/vek/), makes a
# self-extractor of a small sample folder whose setup script prints what it
# received, and runs it.
#
#   scripts/demo.sh            everything, silently (no questions asked)
#   scripts/demo.sh --ask      the same, then the start dialog on this terminal
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEK_DEMO_BUILD:-$root/build-demo}
prefix=$build/install

if command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "== building the Windows module vek-sfx.exe"
    log=$(mktemp)
    "$root/scripts/build-win32.sh" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
    rm -f "$log"
fi
echo "== building vek and vek-sfx (release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "   installed in $prefix: bin/$(ls "$prefix/bin" | tr '\n' ' ')and the modules in lib/vek/"
for module in "$prefix"/lib/vek/vek-sfx*; do
    echo "   $(basename "$module"): $(stat -c %s "$module") bytes"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
sample=$work/sample
mkdir -p "$sample/docs"
printf 'Hello from the sample folder.\n' > "$sample/readme.txt"
printf 'A guide, one level down.\n' > "$sample/docs/guide.txt"
# The setup script: runs in the destination folder after the extraction and
# gets the self-extractor's own arguments.
cat > "$sample/setup.sh" <<'EOF'
#!/bin/sh
echo "setup.sh: started in $(pwd)"
echo "setup.sh: received $# argument(s):"
for a in "$@"; do echo "    [$a]"; done
echo "setup.sh: the extracted files:"
find . -type f | sort | sed 's/^/    /'
EOF
chmod +x "$sample/setup.sh"
cat > "$work/script.txt" <<'EOF'
Title=Vek demo
Text=This self-extractor unpacks a small sample folder
Text=and then runs sample/setup.sh with its own arguments.
Setup=sample/setup.sh
EOF

echo "== making the self-extractor"
"$prefix/bin/vek" create --quiet --sfx --comment "$work/script.txt" "$work/setup.run" "$sample"
"$prefix/bin/vek" list "$work/setup.run"
if [ -f "$prefix/lib/vek/vek-sfx.exe" ]; then
    "$prefix/bin/vek" create --quiet --sfx=win32 --comment "$work/script.txt" "$work/setup.exe" "$sample"
    echo "   and for Windows: setup.exe, $(stat -c %s "$work/setup.exe") bytes"
fi

echo "== running it: setup.run -s \"hello world\" --from-demo (silent: the module itself prints nothing)"
mkdir "$work/dest"
# Reading the pipe to its end waits for the setup script too, which runs on
# after the module has ended.
set +e
(cd "$work/dest" && "$work/setup.run" -s "hello world" --from-demo) | cat
code=${PIPESTATUS[0]}
set -e
echo "== exit code of the self-extractor: $code"
[ "$code" -eq 0 ]

if [ "${1:-}" = "--ask" ] && [ -t 0 ]; then
    mkdir "$work/dest2"
    echo "== the start dialog on this terminal (Enter extracts, d changes the destination, Esc cancels)"
    set +e
    (cd "$work/dest2" && "$work/setup.run")
    echo "== exit code: $?"
    set -e
    sleep 1
fi
