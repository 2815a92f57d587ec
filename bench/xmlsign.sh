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
# The large NF-e through QRXSign.exe, as a user runs it: GNU time gives each
# run's wall and processor time and its peak memory (the largest resident set
# of the Wine process that runs the program; "idle" is QRXSign --version, what
# the program and the system's libraries take before any document). "times" is
# the peak over the document's size.
LARGE_MB="${QRX_BENCH_LARGE_MB:-50}"
if [ "$LARGE_MB" != 0 ]; then
  win() { echo "Z:$(echo "$1" | tr / '\\')"; }
  wine "$WORK/xmlsign_bench.exe" write "$LARGE_MB" "$(win "$WORK/large.xml")"
  size=$(stat -c %s "$WORK/large.xml")
  wine "$WORK/xmlsign_bench.exe" hold "$(win "$WORK/flag")" >"$WORK/hold.out" 2>&1 &
  holder=$!
  for _ in $(seq 1 600); do [ -e "$WORK/flag.ready" ] && break; sleep 0.1; done
  serial=$(head -1 "$WORK/hold.out" | tr -d '\r')
  measure() {  # label, QRXSign arguments
    local label="$1"; shift
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" wine "$WORK/QRXSign.exe" "$@" >"$WORK/run.out" 2>&1
    local rc=$?
    read -r wall user sys kb <"$WORK/time"
    awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" -v b="$size" -v rc="$rc" 'BEGIN {
      printf "large %s mb=%.2f seconds=%.2f cpu=%.2f peak_mb=%.0f times=%.1f%s\n", l, b / 1e6, w, u + s, k * 1024 / 1e6,
        (b > 0 ? k * 1024 / b : 0), (rc == 0 ? "" : " (FAILED)") }'
    [ $rc = 0 ] || tr -d '\r' <"$WORK/run.out" | head -3
  }
  measure idle --version
  for canon in own libxml2; do
    measure "sign $canon" sign "$(win "$WORK/large.xml")" infNFe "$(win "$WORK/large-$canon.xml")" \
      --uri "#NFe35240111222333000181550010000001231000001238" --sha1 --batch --crypto capi --serial "$serial" \
      --canon "$canon"
    measure "verify $canon" verify "$(win "$WORK/large-$canon.xml")"
    rm -f "$WORK/large-$canon.xml"
  done
  touch "$WORK/flag.done"
  wait "$holder"
fi
