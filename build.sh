#!/usr/bin/env bash
# Quarix installer: one entry point for setting up, building, testing and
# running the demo.
#
#   ./build.sh demo    set up, build, make the demo product's installer and run it under Wine
#   ./build.sh test    set up, build both architectures and run the whole test suite under Wine
#   ./build.sh build   set up and build both architectures
#   ./build.sh stress N  set up, build, then run the whole test suite N times in a row (default 5);
#                      every round runs, and the command fails when any round failed
#   ./build.sh setup   only install the Debian packages
#
# Environment knobs (for parallel work trees): QRX_BUILD_ROOT (default ./build),
# WINEPREFIX (default ./.wineprefix), QRX_ONLY_X64=1 (skip the 32-bit build),
# QRX_CTEST_ARGS (extra arguments for ctest, e.g. "-R ui").
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
# shellcheck source=scripts/env.sh
source "$ROOT/scripts/env.sh"

cmd="${1:-test}"
shift || true

configure_build() {
  local arch="$1" dir="$QRX_BUILD_ROOT/$1" extra=()
  # The 32-bit build packs its installer with the 64-bit packer (see tools/QRXPack).
  [ "$arch" = x86 ] && extra=(-DQRX_HOST_PACK="$QRX_BUILD_ROOT/x64/tools/QRXPack/QRXPack.exe")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$([ "$arch" = x64 ] && echo x86_64 || echo i686)-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQRX_CACHE_DIR="$QRX_CACHE_DIR" "${extra[@]}" ${QRX_CMAKE_ARGS:-} >/dev/null
  fi
  cmake --build "$dir" -- -k 0
}

build_all() {
  configure_build x64
  if [ "${QRX_ONLY_X64:-0}" != 1 ]; then
    configure_build x86
  fi
}

case "$cmd" in
  setup)
    bash "$ROOT/scripts/setup.sh"
    ;;
  build)
    bash "$ROOT/scripts/setup.sh"
    build_all
    ;;
  test)
    bash "$ROOT/scripts/setup.sh"
    bash "$ROOT/scripts/check-layers.sh"
    build_all
    qrx_start_display
    qrx_wine_prefix
    rc=0
    (cd "$QRX_BUILD_ROOT/x64" && ctest --output-on-failure -j "${QRX_CTEST_JOBS:-2}" ${QRX_CTEST_ARGS:-} "$@") || rc=$?
    wineserver -k 2>/dev/null || true
    exit $rc
    ;;
  stress)
    rounds="${1:-5}"
    shift || true
    case "$rounds" in ''|*[!0-9]*) echo "usage: $0 stress N [ctest arguments]" >&2; exit 2 ;; esac
    bash "$ROOT/scripts/setup.sh"
    bash "$ROOT/scripts/check-layers.sh"
    build_all
    qrx_start_display
    qrx_wine_prefix
    failed=()
    for round in $(seq 1 "$rounds"); do
      echo "== stress round $round of $rounds"
      if ! (cd "$QRX_BUILD_ROOT/x64" && ctest --output-on-failure -j "${QRX_CTEST_JOBS:-2}" ${QRX_CTEST_ARGS:-} "$@"); then
        failed+=("$round")
      fi
    done
    wineserver -k 2>/dev/null || true
    if [ ${#failed[@]} -gt 0 ]; then
      echo "stress: ${#failed[@]} of $rounds round(s) failed: ${failed[*]}" >&2
      exit 1
    fi
    echo "stress: $rounds of $rounds round(s) passed"
    ;;
  demo)
    bash "$ROOT/scripts/setup.sh"
    build_all
    # Without a display of its own the demo drives the wizard itself.
    if [ -z "${DISPLAY:-}" ]; then qrx_start_display; export QRX_DEMO_AUTO=1; fi
    # A prefix of its own: what the tests leave in theirs is not the
    # customer's machine the demo shows.
    export WINEPREFIX="${QRX_DEMO_PREFIX:-$ROOT/.wineprefix-demo}"
    qrx_wine_prefix
    bash "$ROOT/scripts/demo.sh" "$@"
    ;;
  *)
    echo "usage: $0 {demo|test|build|setup|stress N}" >&2
    exit 2
    ;;
esac
