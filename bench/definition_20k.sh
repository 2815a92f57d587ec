#!/usr/bin/env bash
# A large product's definition: 20,000 entries (16,000 files that are in the
# product folder, 2,000 shortcuts, 1,000 actions, 1,000 registry values),
# checked by the kit's QRXPack --check (the whole program, start-up
# included) and read by the installer's reader (TInstallIni + LoadDetails,
# timed in the process), beside one plain read of the same sections.
# Usage: bench/definition_20k.sh [entries] [runs]   (after ./build.sh build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ENTRIES="${1:-20000}"
RUNS="${2:-3}"
BIN="$QRX_BUILD_ROOT/x64"
WORK="$(mktemp -d /tmp/qrx-def20k.XXXXXX)"
trap '[ -n "${QRX_BENCH_KEEP:-}" ] || rm -rf "$WORK"; qrx_stop_display' EXIT

files=$((ENTRIES * 4 / 5)) links=$((ENTRIES / 10)) actions=$((ENTRIES / 20))
regs=$((ENTRIES - files - links - actions))
product="$WORK/produto"
mkdir -p "$product/dados"
python3 - "$product" "$files" "$links" "$actions" "$regs" <<'EOF'
import os, sys
product, files, links, actions, regs = sys.argv[1], *map(int, sys.argv[2:])
lines = ["[Instalação]", "Nome=Produto Grande", "Pasta=Quarix\\Grande",
         "Menu=Produto Grande", "[Opções]", "Executar=0", "Reiniciar=0", "[Arquivos]"]
for i in range(files):
    name = f"dados\\f{i}.dat"
    open(os.path.join(product, "dados", f"f{i}.dat"), "wb").write(b"x")
    lines.append(f"{name}=1;;1;1;0")
lines.append("[Atalhos]")
lines += [f"{i}=Atalho {i};7;Atalho {i}.lnk;{i % files}" for i in range(links)]
lines.append("[Ações]")
lines += [f"Aviso {i}=1;App.exe;1;Mensagem {i}" for i in range(actions)]
lines.append("[Registros]")
lines += [f"{i}=$80000001;Software\\Quarix\\Grande;V{i};0;%1%dados\\f{i}.dat" for i in range(regs)]
open(os.path.join(product, "Install.ini"), "wb").write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
EOF
echo "definition of $ENTRIES entries: $files files, $links shortcuts, $actions actions, $regs registry values"

INI="Z:$(echo "$product/Install.ini" | tr / '\\')"
PRODUCT="Z:$(echo "$product" | tr / '\\')"
wineserver -p 2>/dev/null || true  # the server already up: no run is billed for its start
for i in $(seq 1 "$RUNS"); do
  start=$(date +%s.%N)
  wine "$BIN/kit/QRXPack.exe" --check "$PRODUCT" >"$WORK/check.log" 2>&1 || true
  end=$(date +%s.%N)
  echo "QRXPack --check entries=$ENTRIES wall=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')s ($(tail -n 1 "$WORK/check.log" | tr -d '\r'))"
  wine "$BIN/tests/definition/definition_bench.exe" "$INI" 1
done
