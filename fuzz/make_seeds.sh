#!/usr/bin/env bash
# Remakes the seed corpora under fuzz/corpus/ from `vek create` outputs of
# every kind (stored, compressed, multimedia, solid, encrypted, split, with a
# comment), the packed streams inside them for the decoder, and a few setup
# scripts.  Needs the archiver: VEK=/path/to/vek, or a build in build-reliability
# or build-test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vek=${VEK:-}
for candidate in "$root/build-reliability/vek/vek" "$root/build-test/vek/vek"; do
    [ -n "$vek" ] && break
    [ -x "$candidate" ] && vek=$candidate
done
[ -x "$vek" ] || { echo "make_seeds: no vek archiver found (set VEK=)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in/docs
python3 - <<'PY'
import math, random
random.seed(1)
words = ["alpha ", "beta ", "gamma ", "delta\n", "epsilon "]
open("in/docs/readme.txt", "w").write("".join(random.choice(words) for _ in range(120)))
open("in/data.bin", "wb").write(bytes(random.randrange(256) for _ in range(300)))
open("in/empty.txt", "w").close()
frames = bytearray()
for i in range(600):
    for s in (int(9000 * math.sin(i * 0.05)), int(7000 * math.sin(i * 0.031 + 1))):
        frames += (s & 0xFFFF).to_bytes(2, "little")
open("sound.raw", "wb").write(bytes(frames))
open("comment.txt", "w").write("Title=Seed\r\nText=A comment\r\nOverwrite=2\r\nSetup=setup.sh -a\r\n")
# Names and a script beyond CP437 (stored with their UTF-8 forms).
import os
os.makedirs("utf8/\u041f\u0430\u043f\u043a\u0430")
open("utf8/\u041f\u0430\u043f\u043a\u0430/\u0444\u0430\u0439\u043b.txt", "w").write("ru " * 30)
open("utf8/\u65e5\u672c.txt", "w").write("ja " * 20)
open("utf8/\U0001F600 Cafe\u0301.txt", "w").close()
open("comment-utf8.txt", "w", encoding="utf-8").write(
    "Title=\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430\r\nText=\u3088\u3046\u3053\u305d\r\n"
    "Path=.\\\u041f\u0430\u043f\u043a\u0430\r\n")
open("pw", "w").write("pw\n")
PY
out=$root/fuzz/corpus
mkdir -p "$out/fuzz_extract" "$out/fuzz_headers" "$out/fuzz_decode" "$out/fuzz_script" "$out/fuzz_vek_read"
c() { "$vek" create -q "$@" >/dev/null; }
c -m 0 stored.vek in/docs in/empty.txt
c -m 3 --no-solid compressed.vek in/docs in/data.bin
c --multimedia on multimedia.vek sound.raw
c --solid solid.vek in/docs in/data.bin in/empty.txt
c --no-solid --password-file pw encrypted.vek in/docs in/data.bin
c -m 0 --password-file pw encrypted-stored.vek in/empty.txt in/docs
c --no-solid --comment comment.txt comment.vek in/docs
c -m 0 --volume-size 300 split.vek in/docs in/data.bin
c --comment comment-utf8.txt utf8-names.vek utf8/.
cp utf8-names.vek "$out/fuzz_vek_read/utf8-names.vek"
for f in *.vek *.v0?; do
    cp "$f" "$out/fuzz_extract/$f"
    cp "$f" "$out/fuzz_headers/$f"
done
# The decoder's inputs: a 6-byte set-up (flags, unpacked size, split) before
# the packed data of each compressed entry; a solid pair from the solid set.
python3 - "$out/fuzz_decode" <<'PY'
import struct, sys, glob
out = sys.argv[1]
def entries(b):
    pos = 7 + struct.unpack_from("<H", b, 12)[0]
    while pos + 32 <= len(b):
        _, typ, flags, head = struct.unpack_from("<HBHH", b, pos)
        packed, orig = struct.unpack_from("<II", b, pos + 7)
        method = b[pos + 25]
        start = pos + head
        if typ == 0x74 and not flags & 0x04 and method != 0x30 and (flags & 0xE0) != 0xE0:
            yield orig, b[start:start + packed]
        pos = start + (packed if flags & 0x8000 else 0)
for name in ("compressed", "multimedia", "comment"):
    for i, (orig, data) in enumerate(entries(open(name + ".vek", "rb").read())):
        head = bytes([0]) + (orig & 0xFFFFFF).to_bytes(3, "little") + b"\0\0"
        open(f"{out}/{name}-{i}", "wb").write(head + data)
solid = list(entries(open("solid.vek", "rb").read()))
if len(solid) >= 2:
    (o1, d1), (o2, d2) = solid[0], solid[1]
    head = bytes([1]) + (o1 & 0xFFFFFF).to_bytes(3, "little") + len(d1).to_bytes(2, "little")
    open(f"{out}/solid-pair", "wb").write(head + d1 + d2)
PY
# The round trip's binary inputs: set-up bytes (level, options, file count,
# cuts; fuzz_roundtrip.cpp) before slices of a program (the archiver as
# built) and of the corpus's image and document, which are compressed
# already.
mkdir -p "$out/fuzz_roundtrip"
python3 - "$vek" "$root/tests/data/corpus" "$out/fuzz_roundtrip" <<'PY'
import sys
vek, corpus, out = sys.argv[1:]
def piece(path, length):
    data = open(path, "rb").read()
    start = max(0, min(len(data) // 4, len(data) - length))
    return data[start:start + length]
program = piece(vek, 49152)
image = piece(corpus + "/fireworks.jpeg", 24576)
document = piece(corpus + "/paper-100k.pdf", 24576)
seeds = {
    "binary-program-level1": bytes([1, 0, 0, 0, 0, 0, 0]) + program,
    "binary-program-level2-two": bytes([2, 0, 1, 100, 0, 0, 0]) + program,
    "binary-image-document-solid-level3": bytes([3, 1, 1, 128, 0, 0, 0]) + image + document,
    "binary-program-image-solid-level5": bytes([5, 1, 1, 170, 0, 0, 0]) + program[:32768] + image[:16384],
}
for name, data in seeds.items():
    open(f"{out}/{name}", "wb").write(data)
PY
cp comment.txt "$out/fuzz_script/comment"
cp comment-utf8.txt "$out/fuzz_script/comment-utf8"
printf 'TempMode=Install now?@Setup\nPath=.\\sub\nDelete=old.txt\nDelete=..\\outside.txt\n' >"$out/fuzz_script/tempmode"
printf 'Silent\r\nPath=%%HOME%%\\x\r\nText=%%s%%n\r\nDelete=/etc/passwd\r\n' >"$out/fuzz_script/paths"
echo "make_seeds: $(find "$out" -type f | wc -l) seeds under $out"
