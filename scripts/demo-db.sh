#!/usr/bin/env bash
# Runs the database demo package (QuarixDemoBancoSetup.exe) under Wine: an
# installation whose action is guarded by the database server check. On a
# machine without Firebird or Interbase no question comes up, the guarded
# action runs (here it shows a message) and the installation completes.
#
# With QRX_DEMO_AUTO=1 (a private display) the windows are answered by
# qrxauto, the database step is saved as docs/wizard-banco-acao.png, and the
# product is removed again; otherwise the wizard opens on your display.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
: "${QRX_BUILD_ROOT:=$ROOT/build}"
B="$QRX_BUILD_ROOT/x64"
SETUP="$B/package/QuarixDemoBancoSetup.exe"
AUTO="$B/tests/tools/qrxauto.exe"
SHOTS="${QRX_DEMO_SHOTS:-$ROOT/docs}"
WIZARD="Instalação do Quarix Demo Banco"

cmake --build "$B" --target demo_db_installer 2>/dev/null || true
if [ ! -f "$SETUP" ]; then
  echo "demo-db: $SETUP was not built (see ./build.sh build)" >&2
  exit 1
fi
if [ "${QRX_DEMO_AUTO:-0}" != 1 ]; then
  wine "$SETUP"
  wineserver -w
  exit 0
fi

auto() { wine "$AUTO" -t 60 "$@"; }
echo "demo-db: installing Quarix Demo Banco (display $DISPLAY)"
wine "$SETUP" &
setup_pid=$!
# Waits until the wizard shows a page that holds the text.
page() {
  local i
  for i in $(seq 1 600); do
    if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "demo-db: the page with \"$1\" did not appear" >&2
  return 1
}
page "Bem vindo ao programa de instalação do"
auto click "$WIZARD" "Avançar  >"
page "Instalar em:"
auto click "$WIZARD" "Avançar  >"
# A first installation: the destination folder does not exist yet.
for i in $(seq 1 300); do
  if wine "$AUTO" list 2>/dev/null | tr -d '\r' | grep -qx "Confirm"; then auto click "Confirm" "OK"; break; fi
  if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF "Configurações:"; then break; fi
  sleep 0.1
done
page "Configurações:"
auto click "$WIZARD" "Avançar  >"
# The database step: nothing found, so the guarded action runs.
auto wait "Information" >/dev/null
mkdir -p "$SHOTS"
sleep 0.3
import -window root png:- | convert - -trim +repage -define png:exclude-chunks=date,time "$SHOTS/wizard-banco-acao.png"
echo "demo-db: $SHOTS/wizard-banco-acao.png"
auto click "Information" "OK"
auto -t 120 click "$WIZARD" "Finalizar"
wait "$setup_pid" || true
wineserver -w
uninstall=$(wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quarix Demo Banco' /v UninstallString /reg:32 \
  | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
if [ -n "$uninstall" ]; then
  uninstaller="${uninstall%% \"*}"
  product_arg="${uninstall#* \"}"
  wine "$uninstaller" "${product_arg%\"}" &
  auto wait "Confirm" >/dev/null
  auto click "Confirm" "OK"
  auto -t 120 click "/Desinstalar programa/" "Concluído" || true
  wineserver -w
fi
echo "demo-db: done"
