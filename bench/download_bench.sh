#!/usr/bin/env bash
# Download of 100 MB from a loopback server: DownloadFile (progress window,
# worker thread, WinHTTP under Wine) against a plain WinHTTP read loop in the
# same Wine (the reference) and curl, and the CPU used by the GUI thread while
# it waits for the worker.
#
# Usage: bench/download_bench.sh [megabytes] [runs]   (after ./build.sh build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
MB="${1:-100}"
RUNS="${2:-3}"
SIZE=$((MB * 1024 * 1024))
BENCH="$QRX_BUILD_ROOT/x64/tests/internet/bench_download.exe"
WORK="$(mktemp -d /tmp/qrx-dlbench.XXXXXX)"
python3 "$ROOT/tests/internet/testserver.py" --portfile "$WORK/ports" --idle 600 --no-tls &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$WORK"; qrx_stop_display' EXIT
for _ in $(seq 1 100); do [ -f "$WORK/ports" ] && break; sleep 0.1; done
PORT="$(sed 's/.*http=\([0-9]*\).*/\1/' "$WORK/ports")"
URL="http://127.0.0.1:$PORT/data?size=$SIZE"
echo "server: $URL"
for i in $(seq 1 "$RUNS"); do
  start=$(date +%s.%N)
  curl -s -o "$WORK/curl.bin" "$URL"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v b="$SIZE" 'BEGIN{printf "curl:          seconds=%.3f mb_per_s=%.1f\n", e-s, b/1048576/(e-s)}'
  wine "$BENCH" --plain "$URL" "Z:${WORK//\//\\}\\plain.bin" | tr -d '\r' | sed 's/^/WinHTTP loop:  /'
  wine "$BENCH" "$URL" "Z:${WORK//\//\\}\\dl.bin" | tr -d '\r' | sed 's/^/DownloadFile:  /'
  cmp -s "$WORK/curl.bin" "$WORK/dl.bin" && echo "               files identical" || echo "               FILES DIFFER"
done
