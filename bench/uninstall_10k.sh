#!/usr/bin/env bash
# Uninstall of a product with 10,000 logged files, and the time of writing
# and reading that uninstall log (ini hand-over and registry).
# Usage: bench/uninstall_10k.sh [files] [runs]   (after ./build.sh build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
FILES="${1:-10000}"
RUNS="${2:-3}"
BIN="$QRX_BUILD_ROOT/x64"
EXE="Z:$(echo "$BIN/src/uninstaller/QRXUninstall.exe" | tr / '\\')"
for i in $(seq 1 "$RUNS"); do
  wine "$BIN/tests/uninstaller/uninstall_bench.exe" "$EXE" "$FILES"
  wine "$BIN/tests/uninstaller/uninstall_bench.exe" "$EXE" "$FILES" --headless
  wine "$BIN/tests/uninstaller/uninstall_bench.exe" "$EXE" "$FILES" --baseline
done
