#!/usr/bin/env bash
# Enveloped signature of an indented NF-e of 1.86 MB with each canonicalizer
# (the own one, and libxml2), timed inside the process by
# xmlsign_bench.exe; and of twice that size, whose time, about twice as long,
# shows the work growing with the size of the document and not with its square.
# Each first run is checked by the program's own verify. Then a 50 MB NF-e
# (QRX_BENCH_LARGE_MB, 0 skips it) is signed and verified by QRXSign.exe with
# each canonicalizer, with the processor time and the peak memory of each run
# and that peak as a multiple of the document's size ("times").
# Usage: bench/xmlsign.sh [runs]   (after ./build.sh build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
RUNS="${1:-3}"
BIN="$QRX_BUILD_ROOT/x64"
WORK="$(mktemp -d /tmp/qrx-xmlsign.XXXXXX)"
trap '[ -n "${QRX_BENCH_KEEP:-}" ] || rm -rf "$WORK"; qrx_stop_display' EXIT  # also stops the display common.sh started

# The test certificate "cnpj" (made once by the tests' own script) signs.
certs="$BIN/tests/certificates/certs"
[ -f "$certs/cnpj.pem" ] || sh tests/certificates/make-test-certs.sh "$certs" >/dev/null
cp "$BIN/tests/xmlsign/xmlsign_bench.exe" "$BIN/tools/QRXSign/QRXSign.exe" "$BIN/third_party/libxml2/libxml2.dll" "$WORK/"

wineserver -p 2>/dev/null || true  # the server already up: no run is billed for its start
for mb in 1.86 3.72; do
  wine "$WORK/xmlsign_bench.exe" "$mb" "$RUNS" | tr -d '\r'
done
LARGE_MB="${QRX_BENCH_LARGE_MB:-50}"
if [ "$LARGE_MB" != 0 ]; then
  win_work="Z:$(echo "$WORK" | tr / '\\')"
  wine "$WORK/xmlsign_bench.exe" large "$LARGE_MB" "$win_work\\QRXSign.exe" "$win_work" | tr -d '\r'
fi
