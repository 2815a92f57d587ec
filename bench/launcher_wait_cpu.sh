#!/usr/bin/env bash
# CPU used by the launcher while it waits for its elevated copy.
# Reports two figures: GetProcessTimes as Windows sees it (from the probe)
# and utime+stime of the launcher's Wine process from /proc.
# Usage: bench/launcher_wait_cpu.sh [milliseconds]  (after ./build.sh build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
MS="${1:-5000}"
PROBE="$QRX_BUILD_ROOT/x64/tests/e2e/launcher_cpu_probe.exe"
OUT="$(mktemp)"
wine "$PROBE" "$MS" >"$OUT" 2>&1 &
PROBE_PID=$!
# Wait for the probe to report that the launcher is waiting.
for _ in $(seq 1 600); do
  grep -q "waiting-pid" "$OUT" 2>/dev/null && break
  sleep 0.1
done
# The launcher's Wine process: QRXInstaller.exe started without arguments.
LPID=""
for p in $(pgrep -f 'hooked.QRXInstaller.exe' || true); do
  args="$(tr '\0' ' ' < /proc/$p/cmdline)"
  case "$args" in *QRXInst_*) ;; *) LPID=$p ;; esac
done
if [ -n "$LPID" ]; then
  hz=$(getconf CLK_TCK)
  t0=$(awk '{print $14+$15}' /proc/$LPID/stat)
  sleep "$(awk "BEGIN{print $MS/1000 - 0.5}")"
  t1=$(awk '{print $14+$15}' /proc/$LPID/stat)
  echo "proc: launcher unix pid $LPID used $(( (t1 - t0) * 1000 / hz )) ms CPU in $(awk "BEGIN{print $MS - 500}") ms"
fi
wait "$PROBE_PID" || true
cat "$OUT"
rm -f "$OUT"
