#!/usr/bin/env bash
# Time of a whole installation through the wizard under Wine, driven like a
# user (qrxauto presses the buttons), from the start of the installer to the
# end of the launcher:
#   demo    the demo product (QuarixDemoSetup.exe, start-up extraction included)
#   demo-f  the demo product's folder through the test build of the installer
#           (package taken from the folder, no start-up extraction)
#   big     a generated product of 300 MB (30 incompressible files of 10 MB)
#           through the test build, against a plain copy of the same files
#           (wine's copy command) as the baseline
# Usage: bench/wizard_install.sh [runs]   (default 3; prints every run and the median)
#        QRX_BENCH_BIG_ONLY=1 leaves the demo product out
# Each installation run prints "whole/install": the whole run from the start
# of the installer to its end (including the wizard being driven from outside,
# one Wine process per click), and the part from "Avançar" on the
# confirmation page to the completion page (the install run in the elevated
# copy and the registration in the launcher).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/env.sh
source "$ROOT/scripts/env.sh"
RUNS="${1:-3}"
B="$QRX_BUILD_ROOT/x64"
AUTO="$B/tests/tools/qrxauto.exe"
HOOKED="$B/tests/e2e/hooked/QRXInstaller.exe"
SETUP="$B/package/QuarixDemoSetup.exe"
DEMO_DIR="$B/package/product"
WORK="$(mktemp -d /tmp/qrx_bench_XXXXXX)"
trap 'rm -rf "$WORK"; qrx_stop_display' EXIT
if [ -z "${DISPLAY:-}" ]; then qrx_start_display; fi
qrx_wine_prefix

auto() { wine "$AUTO" -t 120 "$@" >/dev/null; }
page() {
  local caption="$1" text="$2"
  if wine "$AUTO" -t 60 waittext "$caption" "$text" >/dev/null; then return 0; fi
  echo "bench: no page \"$text\"" >&2
  return 1
}

# One installation of product $1 with installer command $2..., destination $dest.
install_once() {
  local product="$1"; shift
  local caption="Instalação do $product" dest="C:\\qrx_bench\\$RANDOM$RANDOM"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" &
  local pid=$!
  page "$caption" "Bem vindo ao programa de instalação do"
  auto click "$caption" "Avançar  >"
  if wine "$AUTO" -t 5 texts "$caption" 2>/dev/null | tr -d '\r' | grep -qF "Leia atentamente"; then
    auto check "$caption" "Li e concordo com as condições descritas acimas." on
    auto click "$caption" "Avançar  >"
  fi
  page "$caption" "Instalar em:"
  auto settext "$caption" "label:Instalar em:" "$dest"
  auto click "$caption" "Avançar  >"
  auto click "Confirm" "OK"
  page "$caption" "Configurações:"
  local r0 r1
  r0=$(date +%s.%N)
  auto click "$caption" "Avançar  >"
  page "$caption" "Instalação concluída com êxito !!"
  r1=$(date +%s.%N)
  auto check "$caption" "Executar o programa." off
  auto click "$caption" "Finalizar"
  wait "$pid" || true
  t1=$(date +%s.%N)
  # whole run / from "Avançar" on the confirmation page to the completion page
  echo "$t0 $t1 $r0 $r1" | awk '{printf "%.2f/%.2f\n", $2 - $1, $4 - $3}'
  # Remove what the run left for the next one.
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
  wine reg delete "HKCU\\Software\\Quarix\\Uninstall\\$product" /f >/dev/null 2>&1 || true
}

# The test build of the installer with its package taken from a folder.
install_folder() {
  export QRX_TEST_PACKAGE_DIR
  QRX_TEST_PACKAGE_DIR="$(winepath -w "$1")"
  install_once "$2" wine "$HOOKED"
  unset QRX_TEST_PACKAGE_DIR
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

report() {
  local name="$1"; shift
  local times=()
  for i in $(seq 1 "$RUNS"); do times+=("$("$@")"); done
  printf '%-40s runs: %s  median: %s s' "$name" "${times[*]}" "$(printf '%s\n' "${times[@]}" | cut -d/ -f1 | median)"
  case "${times[0]}" in */*) printf '  (install and registration: %s s)' "$(printf '%s\n' "${times[@]}" | cut -d/ -f2 | median)" ;; esac
  printf '\n'
}

if [ -f "$SETUP" ] && [ -z "${QRX_BENCH_BIG_ONLY:-}" ]; then
  report "demo installer (QuarixDemoSetup.exe)" install_once "Quarix Demo" wine "$SETUP"
fi
if [ -f "$DEMO_DIR/Install.ini" ] && [ -z "${QRX_BENCH_BIG_ONLY:-}" ]; then
  report "demo product, package folder" install_folder "$DEMO_DIR" "Quarix Demo"
fi

# The 300 MB product.
BIG="$WORK/big"
mkdir -p "$BIG"
cp "$B/tests/tools/qrxauto.exe" "$BIG/app.exe"
{
  printf '[Instalação]\r\nNome=Quarix Bench 300\r\nAplicativo=app.exe\r\nPasta=Quarix\\Bench\r\nMenu=Quarix Bench\r\n'
  printf '[Arquivos]\r\napp.exe=1;;1;1;0\r\n'
  for i in $(seq -w 1 30); do
    head -c $((10 * 1024 * 1024)) /dev/urandom > "$BIG/dados$i.bin"
    printf 'dados%s.bin=1;;1;1;0\r\n' "$i"
  done
} | iconv -f UTF-8 -t CP1252 > "$BIG/Install.ini"
copy_once() {
  local dest="C:\\qrx_bench\\copy$RANDOM"
  local t0 t1
  t0=$(date +%s.%N)
  wine cmd /c mkdir "$dest" >/dev/null 2>&1
  wine cmd /c copy /y "$(winepath -w "$BIG")\\*.*" "$dest" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.2f\n", $2 - $1}'
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
}
report "300 MB product, package folder" install_folder "$BIG" "Quarix Bench 300"
report "300 MB plain copy (baseline)" copy_once
wine reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quarix Bench 300' /reg:32 /f >/dev/null 2>&1 || true
wine reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quarix Demo' /reg:32 /f >/dev/null 2>&1 || true
