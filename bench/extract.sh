#!/usr/bin/env bash
# Extraction benchmark: unpacks a ~300 MB package of mixed files (many small,
# some large) with ExtractArchive (QRXBench.exe) and with 7-Zip's own console
# program built from the same sources, under Wine, and with the native
# single-threaded unzip, and prints wall time, CPU and peak memory of each
# (GNU time), plus the GUI thread's CPU while it waits.
#
#   bench/extract.sh [runs]      (after ./build.sh build; uses build/x64)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../scripts/env.sh
source "$ROOT/scripts/env.sh"
runs="${1:-3}"
if [ -z "${DISPLAY:-}" ]; then qrx_start_display; fi
qrx_wine_prefix
B="$QRX_BUILD_ROOT/x64"
work="$QRX_BUILD_ROOT/bench"
mkdir -p "$work"
bench_exe="$B/tools/QRXBench/QRXBench.exe"
sevenzip_dir="$QRX_CACHE_DIR/7zip/x64"
[ -f "$bench_exe" ] || { echo "build first: $bench_exe is missing" >&2; exit 1; }
[ -f "$sevenzip_dir/7z.exe" ] || bash "$ROOT/third_party/7zip/build-7zip.sh" "$QRX_CACHE_DIR" x64 console

# both programs load the same 7z.dll from their own folder
cp "$bench_exe" "$work/QRXBench.exe"
cp "$sevenzip_dir/7z.dll" "$work/7z.dll"
cp "$sevenzip_dir/7z.exe" "$work/7z.exe"

data="$work/data"
if [ ! -f "$data/.done" ]; then
  rm -rf "$data"
  python3 - "$data" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(26)
words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))).encode() for _ in range(5000)]
corpus = bytearray()
while len(corpus) < 4_000_000:
    corpus += rnd.choice(words) + b" "
    if rnd.random() < 0.08: corpus += b"\r\n"
corpus = bytes(corpus)
def text(n):
    # a window of a fixed corpus: text-like, compresses like documents do
    at = rnd.randrange(0, len(corpus) - 1_000_001)
    out = bytearray()
    while len(out) < n:
        take = min(n - len(out), 1_000_000)
        at = rnd.randrange(0, len(corpus) - take)
        out += corpus[at:at + take]
    return bytes(out)
total = 0
# many small files: source-like text in nested folders
for i in range(4000):
    d = os.path.join(root, "docs", f"d{i % 40:02d}", f"s{i % 7}")
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(200, 40000)
    open(os.path.join(d, f"file{i:05d}.txt"), "wb").write(text(n)); total += n
# medium binaries: half random, half repetitive
for i in range(60):
    d = os.path.join(root, "bin"); os.makedirs(d, exist_ok=True)
    n = rnd.randint(500_000, 2_000_000)
    blob = os.urandom(n // 2) + bytes((j * 31) % 256 for j in range(n - n // 2))
    open(os.path.join(d, f"lib{i:03d}.dll"), "wb").write(blob); total += n
# some large files
for i in range(3):
    d = os.path.join(root, "db"); os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"base{i}.fdb"), "wb") as f:
        for _ in range(40):
            chunk = text(1_000_000) if rnd.random() < 0.5 else os.urandom(1_000_000)
            f.write(chunk); total += len(chunk)
print(f"{total / 1e6:.0f} MB of data")
PY
  touch "$data/.done"
fi
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }
pw="Bench#1"
zip="$work/package.zip"
if [ ! -f "$zip" ]; then
  wine "$work/QRXBench.exe" zip "$(winpath "$data")" "$(winpath "$zip")" "$pw"
fi
echo "package: $(du -m "$zip" | cut -f1) MB compressed, $(du -sm --exclude=.done "$data" | cut -f1) MB unpacked"

run() {  # label, command...
  local label="$1"; shift
  local out="$work/out"
  rm -rf "$out"; mkdir -p "$out"
  # Wine's server ends a few seconds after its last program; one started by
  # the measured run would bill that run for the server's start-up. Every
  # Wine program here starts with the server already up.
  if [ "$1" = wine ]; then wine cmd /c exit >/dev/null 2>&1 || true; fi
  /usr/bin/time -f "$label wall=%es user=%Us sys=%Ss peak_rss=%MKB" "$@" >"$work/last.log" 2>"$work/time.log" || { cat "$work/last.log" "$work/time.log" >&2; return 1; }
  grep -h "result=" "$work/last.log" || true
  tail -n1 "$work/time.log"
}
for i in $(seq 1 "$runs"); do
  run "ExtractArchive" wine "$work/QRXBench.exe" extract "$(winpath "$zip")" "$(winpath "$work/out")" "$pw"
  run "7z x        " wine "$work/7z.exe" x -y -bd -p"$pw" -o"$(winpath "$work/out")" "$(winpath "$zip")"
  if command -v unzip >/dev/null; then run "unzip       " unzip -q -o -P "$pw" "$zip" -d "$work/out"; fi
done
