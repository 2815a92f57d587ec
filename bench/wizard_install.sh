#!/usr/bin/env bash
# The shipped installer under Wine, driven like a user (qrxauto presses the
# buttons), on the path a customer takes: a product folder packed by the
# kit's QRXPack into one program, started as a user starts it.
#   demo     the demo product (QuarixDemoSetup.exe)
#   300 MB   a generated product of 30 incompressible files of 10 MB:
#            start -> first wizard page, and "Avançar" on the summary page ->
#            completion page (the install run in the elevated copy and the
#            registration in the launcher); against one `7z x` of a zip of
#            the same files (7-Zip's console program from the same sources as
#            7z.dll) and a plain copy, in the same run
#            The 300 MB product is packed into the benchmark build of the
#            installer (the shipped program plus bench/kernel_switch.cpp) and
#            installed once with each cipher kernel the machine runs
#            (QRX_BENCH_KERNEL=avx512, avx2, portable), taking turns with the
#            references within each round
#   1 GB     a product of 100 such files: start -> first wizard page only
# Memory: the largest private (anonymous) memory any of the installer's Wine
# processes held during the 300 MB run, sampled from /proc every 0.2 s.
# Usage: bench/wizard_install.sh [runs]   (default 3; prints every run and the median)
#        QRX_BENCH_BIG_ONLY=1 leaves the demo product out
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# A prefix of the benchmark's own: the window setting below stays out of the
# prefix the tests use.
: "${WINEPREFIX:=$ROOT/.wineprefix-bench}"
export WINEPREFIX
# shellcheck source=scripts/env.sh
source "$ROOT/scripts/env.sh"
RUNS="${1:-3}"
B="$QRX_BUILD_ROOT/x64"
AUTO="$B/tests/tools/qrxauto.exe"
PACK="$B/kit/QRXPack.exe"
# The shipped program plus the benchmark's kernel switch (bench/kernel_switch.cpp).
BENCH_INSTALLER="$B/tools/QRXBench/installer/QRXInstaller.exe"
SETUP="$B/package/QuarixDemoSetup.exe"
SEVENZIP_DIR="$QRX_CACHE_DIR/7zip/x64"
WORK="$(mktemp -d /tmp/qrx_bench_XXXXXX)"
if [ -z "${DISPLAY:-}" ]; then qrx_start_display; fi
# (after the display: its start sets a trap of its own)
trap 'rm -rf "$WORK"; qrx_stop_display' EXIT
qrx_wine_prefix
# Xvfb runs no window manager. Wine then waits 2 s, every time a framed window
# hides, for the manager's answer that never comes; on a user's desktop the
# manager answers at once. Windows that Wine places itself skip that wait.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
[ -f "$SEVENZIP_DIR/7z.exe" ] || bash "$ROOT/third_party/7zip/build-7zip.sh" "$QRX_CACHE_DIR" x64 console >/dev/null

auto() { wine "$AUTO" -t 120 "$@" >/dev/null; }
page() {
  local caption="$1" text="$2"
  if wine "$AUTO" -t 120 waittext "$caption" "$text" >/dev/null; then return 0; fi
  echo "bench: no page \"$text\"" >&2
  return 1
}
now() { date +%s.%N; }

# Largest RssAnon (kB) of the Wine processes whose command line names $1,
# sampled until the file $2 exists; written to $2.mem. The sampler runs at
# the lowest priority and forks nothing but one pgrep a second, so that it
# takes next to no processor time from the run it measures.
sample_memory() {
  local name="$1" stop="$2" peak=0 v p round=0 pids="" key value rest
  while [ ! -e "$stop" ]; do
    if [ $((round % 5)) = 0 ]; then pids=$(pgrep -f -- "$name" || true); fi
    round=$((round + 1))
    for p in $pids; do
      [ -r "/proc/$p/status" ] || continue
      { while read -r key value rest; do
          if [ "$key" = "RssAnon:" ]; then
            [ "$value" -gt "$peak" ] && peak=$value
            break
          fi
        done < "/proc/$p/status"; } 2>/dev/null || true
    done
    sleep 0.2
  done
  echo "$peak" > "$stop.mem"
}

# One installation of product $1 with the installer $2. Prints
# "whole/install/firstpage/memoryMB".
install_once() {
  local product="$1" exe="$2"
  local caption="Instalação do $product" dest="C:\\qrx_bench\\$RANDOM$RANDOM" stop="$WORK/stop.$RANDOM"
  local t0 t1 f1
  nice -n 19 bash -c "$(declare -f sample_memory); sample_memory \"\$1\" \"\$2\"" _ "$(basename "$exe")" "$stop" &
  local sampler=$!
  t0=$(now)
  wine "$exe" &
  local pid=$!
  page "$caption" "Bem vindo ao programa de instalação do"
  f1=$(now)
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
  # Timed by the driver from its posted click to the completion page, so
  # that the driver's own start is not counted.
  local run
  run=$(wine "$AUTO" -t 120 clickwait "$caption" "Avançar  >" "Instalação concluída com êxito !!" | tr -d '\r')
  auto check "$caption" "Executar o programa." off
  auto click "$caption" "Finalizar"
  wait "$pid" || true
  t1=$(now)
  touch "$stop"
  wait "$sampler" || true
  echo "$t0 $t1 $run $f1 $(cat "$stop.mem")" | awk '{printf "%.2f/%.2f/%.2f/%d\n", $2 - $1, $3, $4 - $1, $5 / 1024}'
  # Remove what the run left for the next one.
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
  wine reg delete "HKCU\\Software\\Quarix\\Uninstall\\$product" /f >/dev/null 2>&1 || true
  wine reg delete "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" /reg:32 /f >/dev/null 2>&1 || true
}

# Start -> first page of product $1's installer $2, then the wizard is closed.
first_page_once() {
  local product="$1" exe="$2" caption="Instalação do $1" t0 f1
  t0=$(now)
  wine "$exe" &
  local pid=$!
  page "$caption" "Bem vindo ao programa de instalação do"
  f1=$(now)
  wine "$AUTO" -t 30 close "$caption" >/dev/null 2>&1 || true
  auto click "Confirm" "OK" || true
  wait "$pid" || true
  echo "$t0 $f1" | awk '{printf "%.2f\n", $2 - $1}'
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

report() {
  local name="$1"; shift
  local times=()
  for i in $(seq 1 "$RUNS"); do times+=("$("$@")"); done
  print_series "$name" "${times[@]}"
}
# One line: the name, every run's figures and their medians.
print_series() {
  local name="$1"; shift
  local times=("$@")
  printf '%-40s runs: %s  median: %s s' "$name" "${times[*]}" "$(printf '%s\n' "${times[@]}" | cut -d/ -f1 | median)"
  case "${times[0]}" in */*/*/*)
    printf '  (install and registration: %s s) (first page: %s s) (memory: %s MB)' \
      "$(printf '%s\n' "${times[@]}" | cut -d/ -f2 | median)" \
      "$(printf '%s\n' "${times[@]}" | cut -d/ -f3 | median)" \
      "$(printf '%s\n' "${times[@]}" | cut -d/ -f4 | sort -g | tail -1)" ;;
  esac
  printf '\n'
}

if [ -f "$SETUP" ] && [ -z "${QRX_BENCH_BIG_ONLY:-}" ]; then
  report "demo installer (QuarixDemoSetup.exe)" install_once "Quarix Demo" "$SETUP"
fi

# A product of $2 files of 10 MB in folder $1 named $3, packed into $4 (with
# the installer $5 as the program that carries it; the kit's by default).
make_product() {
  local dir="$1" count="$2" name="$3" out="$4" template="${5:-}"
  mkdir -p "$dir"
  cp "$B/tests/tools/qrxauto.exe" "$dir/app.exe"
  {
    printf '[Instalação]\r\nNome=%s\r\nAplicativo=app.exe\r\nPasta=Quarix\\Bench\r\nMenu=%s\r\n' "$name" "$name"
    printf '[Arquivos]\r\napp.exe=1;;1;1;0\r\n'
    for i in $(seq -w 1 "$count"); do
      head -c $((10 * 1024 * 1024)) /dev/urandom > "$dir/dados$i.bin"
      printf 'dados%s.bin=1;;1;1;0\r\n' "$i"
    done
  } | iconv -f UTF-8 -t CP1252 > "$dir/Install.ini"
  wine "$PACK" "$(winepath -w "$dir")" "$(winepath -w "$out")" ${template:+"$(winepath -w "$template")"} >/dev/null
}

BIG="$WORK/big"
make_product "$BIG" 30 "Quarix Bench 300" "$WORK/Setup300.exe" "$BENCH_INSTALLER"
# The same files as one zip for 7-Zip's console program, beside its 7z.dll.
cp "$SEVENZIP_DIR/7z.exe" "$SEVENZIP_DIR/7z.dll" "$WORK/"
(cd "$BIG" && wine "$WORK/7z.exe" a -tzip -mx=1 "$(winepath -w "$WORK/big.zip")" ./* >/dev/null)

sevenzip_once() {
  local dest="C:\\qrx_bench\\7z$RANDOM" t0 t1
  t0=$(now)
  wine "$WORK/7z.exe" x -y "-o$dest" "$(winepath -w "$WORK/big.zip")" >/dev/null
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f\n", $2 - $1}'
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
}
copy_once() {
  local dest="C:\\qrx_bench\\copy$RANDOM" t0 t1
  t0=$(now)
  wine cmd /c mkdir "$dest" >/dev/null 2>&1
  wine cmd /c copy /y "$(winepath -w "$BIG")\\*.*" "$dest" >/dev/null 2>&1
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f\n", $2 - $1}'
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
}
# The package exactly as the installer carries it (deflated and encrypted
# with zip's traditional encryption and the package password), cut out of
# the packed program, for one `7z x` of the same bytes the install run reads.
python3 - "$WORK/Setup300.exe" "$WORK/package.zip" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
end = b.rfind(b'PK\x05\x06')
size, offset = struct.unpack_from('<II', b, end + 12)
comment = struct.unpack_from('<H', b, end + 20)[0]
start = end - size - offset
open(sys.argv[2], 'wb').write(b[start:end + 22 + comment])
PY
PASSWORD=$(sed -n 's/.*PackagePassword = L"\(.*\)";.*/\1/p' "$B/generated/QRXSettings.h")
package_once() {
  local dest="C:\\qrx_bench\\pkg$RANDOM" t0 t1
  t0=$(now)
  wine "$WORK/7z.exe" x -y "-p$PASSWORD" "-o$dest" "$(winepath -w "$WORK/package.zip")" >/dev/null
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f\n", $2 - $1}'
  wine cmd /c rmdir /s /q "$dest" >/dev/null 2>&1 || true
}
# The cipher kernels this machine runs (QRXBench kernels prints their names).
SUPPORTED=$(wine "$B/tools/QRXBench/QRXBench.exe" kernels | tr -d '\r')
KERNELS="avx512 avx2 portable"
kernel_name() { case "$1" in avx512) echo "AVX-512" ;; avx2) echo "AVX2" ;; *) echo "portable" ;; esac; }
# Rounds: each kernel's install run, then each reference, so that every
# kernel is measured against the same `7z x` runs in the same minutes.
declare -A series
for i in $(seq 1 "$RUNS"); do
  for k in $KERNELS; do
    grep -qx "$(kernel_name "$k")" <<<"$SUPPORTED" || continue
    series[$k]+="$(QRX_BENCH_KERNEL=$k install_once "Quarix Bench 300" "$WORK/Setup300.exe") "
  done
  series[sevenzip]+="$(sevenzip_once) "
  series[package]+="$(package_once) "
  series[copy]+="$(copy_once) "
done
for k in $KERNELS; do
  name="300 MB product, $(kernel_name "$k") kernel"
  if [ -z "${series[$k]:-}" ]; then
    printf '%-40s not run: this processor or system does not run the %s kernel\n' "$name" "$(kernel_name "$k")"
    continue
  fi
  # shellcheck disable=SC2086
  print_series "$name" ${series[$k]}
done
# shellcheck disable=SC2086
print_series "300 MB 7z x of a zip (baseline)" ${series[sevenzip]}
# shellcheck disable=SC2086
print_series "300 MB 7z x of the installer's own package (baseline)" ${series[package]}
# shellcheck disable=SC2086
print_series "300 MB plain copy (baseline)" ${series[copy]}
rm -rf "$BIG" "$WORK/big.zip" "$WORK/package.zip"

GIG="$WORK/gig"
make_product "$GIG" 100 "Quarix Bench 1000" "$WORK/Setup1000.exe"
rm -rf "$GIG"
report "1 GB product, first page" first_page_once "Quarix Bench 1000" "$WORK/Setup1000.exe"
