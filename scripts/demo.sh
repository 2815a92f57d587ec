#!/usr/bin/env bash
# Runs the demo product's installer (built by ./build.sh) under Wine.
#
# On a display of your own the wizard simply opens: click through it. When
# build.sh had to start a private Xvfb display (QRX_DEMO_AUTO=1), the wizard
# is driven like a user would (qrxauto finds the windows by caption and
# presses their buttons), a screenshot of every page goes to docs/, and the
# installed product is checked and removed again with its uninstaller.
# Then a second package shows the database server step of an installation.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
: "${QRX_BUILD_ROOT:=$ROOT/build}"
B="$QRX_BUILD_ROOT/x64"
SETUP="$B/package/QuarixDemoSetup.exe"
SETUP_DB="$B/package/QuarixDemoBancoSetup.exe"
AUTO="$B/tests/tools/qrxauto.exe"
SHOTS="${QRX_DEMO_SHOTS:-$ROOT/docs}"
PRODUCT="Quarix Demo"
WIZARD="Instalação do $PRODUCT"

cmake --build "$B" --target demo_installer demo_db_installer 2>/dev/null || true
if [ ! -f "$SETUP" ]; then
  echo "demo: $SETUP was not built (see ./build.sh build)" >&2
  exit 1
fi

if [ "${QRX_DEMO_AUTO:-0}" != 1 ]; then
  echo "demo: starting $SETUP; the wizard opens on your display"
  wine "$SETUP"
  wineserver -w
  if [ -f "$SETUP_DB" ]; then
    echo "demo: starting $SETUP_DB (the database server step)"
    wine "$SETUP_DB"
    wineserver -w
  fi
  exit 0
fi

auto() { wine "$AUTO" -t 60 "$@"; }
# Waits until the wizard shows a page that holds the text.
page() {
  local i
  for i in $(seq 1 600); do
    if auto texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "demo: the page with \"$1\" did not appear" >&2
  auto list >&2 || true
  return 1
}
# Screenshot of the screen, cut to the windows on it.
shot() {
  mkdir -p "$SHOTS"
  sleep 0.3   # let Wine finish painting the page just shown
  import -window root png:- | convert - -trim +repage -define png:exclude-chunks=date,time "$SHOTS/$1.png"
  echo "demo: $SHOTS/$1.png"
}

# A first installation: the destination folder does not exist yet, and its
# question is answered OK (a picture of it when a name is given).
new_folder() {
  local i
  for i in $(seq 1 300); do
    if wine "$AUTO" list 2>/dev/null | tr -d '\r' | grep -qx "Confirm"; then
      if [ -n "${1:-}" ]; then shot "$1"; fi
      auto click "Confirm" "OK"
      return 0
    fi
    if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF "Configurações:"; then return 0; fi
    sleep 0.1
  done
}

# Installs the product through the wizard; the pictures' names end in $1.
install_through_wizard() {
  local sfx="${1:-}"
  echo "demo: installing $PRODUCT through the wizard (display $DISPLAY)"
  wine "$SETUP" &
  setup_pid=$!

  page "Bem vindo ao programa de instalação do"
  shot wizard-1-bem-vindo$sfx
  auto click "$WIZARD" "Avançar  >"

  page "Leia atentamente as instruções abaixo:"
  auto check "$WIZARD" "Li e concordo com as condições descritas acimas." on
  shot wizard-2-leia-me$sfx
  auto click "$WIZARD" "Avançar  >"

  page "Instalar em:"
  shot wizard-3-pastas$sfx
  auto click "$WIZARD" "Avançar  >"
  new_folder wizard-3b-pasta-nova$sfx

  page "Configurações:"
  shot wizard-4-confirmacao$sfx
  auto click "$WIZARD" "Avançar  >"

  # The install run is short; catch the progress page while it is up.
  for i in $(seq 1 50); do
    if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF "Copiando arquivos..."; then
      shot wizard-5-progresso$sfx
      break
    fi
    if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF "Finalizar"; then break; fi
  done

  page "Instalação concluída com êxito !!"
  shot wizard-6-concluido$sfx
  auto check "$WIZARD" "Executar o programa." off
  auto click "$WIZARD" "Finalizar"
  wait "$setup_pid" || true
  wineserver -w
}

install_through_wizard

# What a user finds afterwards.
programs="$(wine cmd /c echo %APPDATA% | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs"
echo "demo: installed; program list entry:"
wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quarix Demo' /reg:32 | tr -d '\r' | grep -E "DisplayName|DisplayVersion|UninstallString|EstimatedSize" || true
wine cmd /c dir /b "$programs\\Quarix Demo" 2>/dev/null | tr -d '\r' | sed 's/^/demo: start menu: /' || true

# Removes a product with the command of its program-list entry, as Windows does.
remove_product() {
  local shot_name="${2:-}"
  local uninstall
  uninstall=$(wine reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v UninstallString /reg:32 \
    | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
  [ -n "$uninstall" ] || return 0
  echo "demo: removing $1 again with: $uninstall"
  # The program list starts the uninstaller with the product name as one
  # quoted argument; hand Wine the two parts so it quotes the name the same way.
  local uninstaller="${uninstall%% \"*}"
  local product_arg="${uninstall#* \"}"
  wine "$uninstaller" "${product_arg%\"}" &
  auto wait "Confirm" >/dev/null
  if [ -n "$shot_name" ]; then shot "$shot_name"; fi
  auto click "Confirm" "OK"
  auto -t 120 click "/Desinstalar programa/" "Concluído" || true
  wineserver -w
  echo "demo: removed"
}
if [ "${QRX_DEMO_KEEP:-0}" != 1 ]; then remove_product "$PRODUCT"; fi

# The same at 150 % display scale: Wine takes the DPI from LogPixels when a
# program starts. The value is put back however the run ends.
if [ "${QRX_DEMO_KEEP:-0}" != 1 ]; then
  DESKTOP='HKCU\Control Panel\Desktop'
  old_dpi=$(wine reg query "$DESKTOP" /v LogPixels 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p' || true)
  restore_dpi() {
    if [ -n "$old_dpi" ]; then
      wine reg add "$DESKTOP" /v LogPixels /t REG_DWORD /d "$((old_dpi))" /f >/dev/null
    else
      wine reg delete "$DESKTOP" /v LogPixels /f >/dev/null 2>&1 || true
    fi
  }
  trap restore_dpi EXIT
  wine reg add "$DESKTOP" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
  echo "demo: again at 150 % (144 DPI)"
  install_through_wizard -150
  remove_product "$PRODUCT" desinstalar-150
  restore_dpi
  trap - EXIT
fi

# The second package: an action guarded by the database server check. Wine
# has no Firebird or Interbase, so no question comes up and the guarded action
# runs (it shows a message where a real package runs the server's installer).
if [ -f "$SETUP_DB" ]; then
  PRODUCT="Quarix Demo Banco"
  WIZARD="Instalação do $PRODUCT"
  echo "demo: installing $PRODUCT (the database server step)"
  wine "$SETUP_DB" &
  setup_pid=$!
  page "Bem vindo ao programa de instalação do"
  auto click "$WIZARD" "Avançar  >"
  page "Instalar em:"
  auto click "$WIZARD" "Avançar  >"
  new_folder
  page "Configurações:"
  auto click "$WIZARD" "Avançar  >"
  auto wait "Information" >/dev/null
  shot wizard-banco-acao
  auto click "Information" "OK"
  # Nor its client program: the run warns that the client could not be
  # registered and says how to do it later.
  for i in $(seq 1 300); do
    if wine "$AUTO" list 2>/dev/null | tr -d '\r' | grep -qx "Warning"; then
      auto click "Warning" "OK"
      break
    fi
    if auto -t 1 texts "$WIZARD" 2>/dev/null | tr -d '\r' | grep -qF "Finalizar"; then break; fi
    sleep 0.1
  done
  auto -t 120 click "$WIZARD" "Finalizar"
  wait "$setup_pid" || true
  wineserver -w
  remove_product "$PRODUCT"
fi
echo "demo: done"
