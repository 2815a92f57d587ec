#!/usr/bin/env bash
# Enveloped signature of an indented NF-e of 1.86 MB with each canonicalizer
# (the own one over MSXML, and libxml2), timed inside the process by
# xmlsign_bench.exe; and of twice that size, whose time, about twice as long,
# shows the work growing with the size of the document and not with its square.
# Each first run is checked by the program's own verify.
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
cp "$BIN/tests/xmlsign/xmlsign_bench.exe" "$BIN/third_party/libxml2/libxml2.dll" "$WORK/"

wineserver -p 2>/dev/null || true  # the server already up: no run is billed for its start
for mb in 1.86 3.72; do
  wine "$WORK/xmlsign_bench.exe" "$mb" "$RUNS" | tr -d '\r'
done
