#!/usr/bin/env bash
# Every benchmark in one run, each beside its reference, then one table of
# medians and ratios (ours / reference). Builds what the benchmarks need
# first: the x64 tree (./build.sh build) and 7-Zip's console program from the
# same Debian sources as 7z.dll (kept under QRX_CACHE_DIR).
#
#   bench/run-all.sh [runs]        (default 3)
#
# Ratios, not absolute times, are what to compare on a shared machine: each
# pair runs in turn in the same minute. The table also gives the load average
# and, for each row with a target, whether it holds (pass/FAIL); the last line
# counts the targets missed. The install run is timed once per cipher kernel
# the machine runs (AVX-512, AVX2, portable), each against the same `7z x`.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
RUNS="${1:-3}"
# shellcheck source=../scripts/env.sh
source "$ROOT/scripts/env.sh"

QRX_ONLY_X64=1 ./build.sh build >/dev/null
bash third_party/7zip/build-7zip.sh "$QRX_CACHE_DIR" x64 console

LOGS="$(mktemp -d /tmp/qrx-bench-all.XXXXXX)"
echo "logs: $LOGS"
step() {  # name, script, args...
  local name="$1"; shift
  echo "== $name"
  bash "$@" 2>&1 | tee "$LOGS/$name.log"
}
step extract bench/extract.sh "$RUNS"
step download bench/download_bench.sh 100 "$RUNS"
QRX_BENCH_BIG_ONLY=1 step install bench/wizard_install.sh "$RUNS"
step uninstall bench/uninstall_10k.sh 10000 "$RUNS"
step definition bench/definition_20k.sh 20000 "$RUNS"
step xmlsign bench/xmlsign.sh "$RUNS"

# Values of a series: the number after key= (or a sed expression) on the lines
# that match a pattern, in seconds.
series() {  # log, line pattern, sed expression that leaves the number
  grep -a -- "$2" "$LOGS/$1.log" | tr -d '\r' | sed -n "$3" || true
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Verdict of a row: a target "≤ X×"/"< X×" holds the ratio, "≤ X s" the
# figure itself; other targets get none.
row() {  # work, ours, reference, target
  awk -v w="$1" -v a="$2" -v b="$3" -v t="$4" 'BEGIN {
    r = (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f×", a / b);
    v = ""
    if (match(t, /^(≤|<) *[0-9.]+ *(×|s)$/)) {
      limit = t; gsub(/[^0-9.]/, "", limit); limit += 0
      x = (t ~ /×$/) ? ((r == "-") ? "" : a / b) : ((a == "-") ? "" : a + 0)
      # ratios compared as printed (two decimals)
      if (t ~ /×$/ && x != "") x = sprintf("%.2f", x) + 0
      if (x == "") v = "no figure"
      else if (t ~ /^</) v = (x < limit) ? "pass" : "FAIL"
      else v = (x <= limit) ? "pass" : "FAIL"
    }
    printf "| %s | %s s | %s s | %s | %s | %s |\n", w, a, b, r, t, v }' | tee -a "$LOGS/table"
}
kernel_row() {  # kernel name as the install benchmark prints it, target
  local ours
  ours=$(series install "^300 MB product, $1 kernel  *runs" 's/.*(install and registration: \([0-9.]*\) s).*/\1/p' | median)
  if grep -aq "^300 MB product, $1 kernel  *not run" "$LOGS/install.log"; then
    echo "| install run of the packed 300 MB product, $1 kernel | - | - | - | $2 | not run: this processor or system lacks the kernel |"
    return
  fi
  row "install run of the packed 300 MB product, $1 kernel, against one \`7z x\` of a zip of the same files" "$ours" "$sevenzip_in" "$2"
}

ours_x=$(series extract '^ExtractArchive wall=' 's/.*wall=\([0-9.]*\)s.*/\1/p' | median)
sevenzip=$(series extract '^7z x *wall=' 's/.*wall=\([0-9.]*\)s.*/\1/p' | median)
unzip_s=$(series extract '^unzip *wall=' 's/.*wall=\([0-9.]*\)s.*/\1/p' | median)
ours_dl=$(series download '^DownloadFile:.*outcome=0' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
plain_dl=$(series download '^WinHTTP loop:.*outcome=0' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
# the widest kernel's run stands for the install run where one is needed
widest=$(grep -a -m1 -o '^300 MB product, [^ ]* kernel  *runs' "$LOGS/install.log" | sed 's/^300 MB product, \([^ ]*\) kernel.*/\1/' || true)
ours_in=$(series install "^300 MB product, $widest kernel  *runs" 's/.*(install and registration: \([0-9.]*\) s).*/\1/p' | median)
sevenzip_in=$(series install '^300 MB 7z x of a zip' 's/.*median: \([0-9.]*\) s.*/\1/p' | median)
copy_in=$(series install '^300 MB plain copy' 's/.*median: \([0-9.]*\) s.*/\1/p' | median)
package_in=$(series install "^300 MB 7z x of the installer's own package" 's/.*median: \([0-9.]*\) s.*/\1/p' | median)
first_300=$(series install "^300 MB product, $widest kernel  *runs" 's/.*(first page: \([0-9.]*\) s).*/\1/p' | median)
first_1g=$(series install '^1 GB product, first page' 's/.*median: \([0-9.]*\) s.*/\1/p' | median)
memory_in=$(series install '^300 MB product, .* kernel  *runs' 's/.*(memory: \([0-9]*\) MB).*/\1/p' | sort -g | tail -1)
ours_un=$(series uninstall '^uninstall of' 's/.*files: \([0-9.]*\) ms.*/\1/p' | awk '{print $1/1000}' | median)
rd_un=$(series uninstall '^baseline rd' 's/.*tree: \([0-9.]*\) ms.*/\1/p' | awk '{print $1/1000}' | median)
ours_chk=$(series definition '^QRXPack --check' 's/.*wall=\([0-9.]*\)s.*/\1/p' | median)
ours_rd=$(series definition '^reader entries' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
plain_rd=$(series definition '^plain sections' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
sign_own=$(series xmlsign '^sign own mb=1.86' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
sign_lib=$(series xmlsign '^sign libxml2 mb=1.86' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
sign_own_cpu=$(series xmlsign '^sign own mb=1.86' 's/.*cpu=\([0-9.]*\).*/\1/p' | median)
sign_lib_cpu=$(series xmlsign '^sign libxml2 mb=1.86' 's/.*cpu=\([0-9.]*\).*/\1/p' | median)
sign_own2=$(series xmlsign '^sign own mb=3.72' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)
sign_lib2=$(series xmlsign '^sign libxml2 mb=3.72' 's/.*seconds=\([0-9.]*\).*/\1/p' | median)

echo
echo "Medians of $RUNS runs; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| work | ours | reference | ratio | target | verdict |"
echo "|---|---|---|---|---|---|"
: > "$LOGS/table"
row "unpack the package against 7-Zip console \`7z x\` (same 7z.dll)" "$ours_x" "$sevenzip" "≤ 0.35×"
row "unpack the package against native single-threaded \`unzip\`" "$ours_x" "$unzip_s" "< 1×"
row "download 100 MB from loopback against a plain WinHTTP read loop" "$ours_dl" "$plain_dl" "≤ 1.0×"
row "first wizard page of the packed 300 MB product" "$first_300" "-" "≤ 0.5 s"
row "first wizard page of the packed 1 GB product" "$first_1g" "-" "≤ 0.5 s"
kernel_row AVX-512 "≤ 1.1×"
kernel_row AVX2 "≤ 1.3×"
kernel_row portable "≤ 1.8×"
row "install run ($widest kernel) against a plain copy" "$ours_in" "$copy_in" "-"
row "install run ($widest kernel) against one \`7z x\` of its own encrypted package" "$ours_in" "$package_in" "-"
echo "| largest private memory of the installer's processes during the 300 MB runs | ${memory_in:-"-"} MB | | | flat | |"
row "uninstall of 10,000 logged files against \`cmd /c rd /s /q\`" "$ours_un" "$rd_un" "≤ 0.4×"
row "QRXPack --check of a 20,000-entry definition (whole program; no reference)" "$ours_chk" "-" "≤ 2 s"
row "installer reads a 20,000-entry definition against one plain section read" "$ours_rd" "$plain_rd" "≤ 1 s"
row "sign the 1.86 MB NF-e, own canonicalizer (no reference)" "$sign_own" "-" "< 2 s"
row "sign the 1.86 MB NF-e, libxml2 canonicalizer (no reference)" "$sign_lib" "-" "< 2 s"
row "processor time of that signature, own canonicalizer (what it costs on a shared machine)" "$sign_own_cpu" "-" "< 2 s"
row "processor time of that signature, libxml2 canonicalizer" "$sign_lib_cpu" "-" "< 2 s"
row "sign a 3.72 MB NF-e against the 1.86 MB one, own canonicalizer (linear: about 2×)" "$sign_own2" "$sign_own" "≈ 2×"
row "sign a 3.72 MB NF-e against the 1.86 MB one, libxml2 canonicalizer (linear: about 2×)" "$sign_lib2" "$sign_lib" "≈ 2×"
echo
echo "targets: $(grep -c '| pass |$' "$LOGS/table" || true) pass, $(grep -c '| FAIL |$' "$LOGS/table" || true) FAIL, $(grep -c '| no figure |$' "$LOGS/table" || true) without a figure"
