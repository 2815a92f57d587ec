#!/usr/bin/env bash
# Builds the demo product's installer (package/ through QRXPack) and runs it
# under Wine, on the user's display when there is one (build.sh starts a
# private Xvfb otherwise). Called by "./build.sh demo" after the build, with
# the environment of scripts/env.sh.
#
# QRX_DEMO_TIMEOUT=<seconds> ends the run after that time (for unattended runs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
B="$QRX_BUILD_ROOT/x64"
setup="$B/package/QuarixDemoSetup.exe"

cmake --build "$B" --target demo_installer
if [ ! -f "$setup" ]; then
  echo "demo: $setup was not built (is QRXInstaller.exe part of this tree?)" >&2
  exit 1
fi
echo "demo: running $setup under Wine (display $DISPLAY)"
rc=0
if [ "${QRX_DEMO_TIMEOUT:-0}" != 0 ]; then
  timeout "$QRX_DEMO_TIMEOUT" wine "$setup" || rc=$?
else
  wine "$setup" || rc=$?
fi
wineserver -w || true
echo "demo: the installer ended with exit code $rc"
exit 0
