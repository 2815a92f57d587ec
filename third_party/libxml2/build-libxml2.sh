#!/usr/bin/env bash
# Fetches Debian's libxml2 source package and builds, with the MinGW-w64 cross
# compilers, libxml2.dll: the parser, XPath and Canonical XML, without iconv,
# lzma, zlib, HTTP, FTP, Python bindings, programs or tests. The C runtime
# helpers are linked in statically so the library is one file.
#
#   build-libxml2.sh <cache dir> <x64|x86>
#
# Results: <cache dir>/libxml2/<arch>/libxml2.dll and libxml2.zip (the archive
# the download server offers at /win32/dlls/libxml2.zip). A finished build is
# reused; a lock keeps parallel build trees from building it twice.
set -euo pipefail

cache="${1:?cache dir}"
arch="${2:?x64 or x86}"
case "$arch" in
  x64) triple=x86_64-w64-mingw32 ;;
  x86) triple=i686-w64-mingw32 ;;
  *) echo "build-libxml2: unknown architecture $arch" >&2; exit 2 ;;
esac

base="$cache/libxml2"
out="$base/$arch"
mkdir -p "$base"
exec 9>"$base/.lock"
flock 9

if [ -f "$out/libxml2.dll" ] && [ -f "$out/libxml2.zip" ]; then
  exit 0
fi

src="$base/src"
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src" "$base/dl"
  mkdir -p "$base/dl"
  (cd "$base/dl" && apt-get source --download-only libxml2 >/dev/null 2>&1) || {
    echo "build-libxml2: apt-get source libxml2 failed (is the deb-src entry of scripts/setup.sh in place?)" >&2
    exit 1
  }
  dsc=$(ls "$base"/dl/libxml2_*.dsc | head -n1)
  dpkg-source -x "$dsc" "$src" >/dev/null 2>&1
  touch "$src/.unpacked"
fi

obj="$base/obj-$arch"
rm -rf "$obj"
mkdir -p "$obj" "$out"
off=(ICONV LZMA ZLIB HTTP FTP PYTHON PROGRAMS TESTS ICU MODULES DOCB CATALOG DEBUG LEGACY SCHEMATRON)
opts=()
for o in "${off[@]}"; do opts+=("-DLIBXML2_WITH_$o=OFF"); done
echo "build-libxml2: building libxml2.dll for $arch" >&2
{
  cmake -S "$src" -B "$obj" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=$triple-gcc-posix -DCMAKE_RC_COMPILER=$triple-windres \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON "${opts[@]}" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static" &&
  cmake --build "$obj" --target LibXml2
} >"$obj/build.log" 2>&1 || { tail -30 "$obj/build.log" >&2; exit 1; }

dll=$(find "$obj" -maxdepth 1 -iname 'libxml2*.dll' | head -n1)
[ -n "$dll" ] || { echo "build-libxml2: no DLL produced" >&2; exit 1; }
$triple-strip --strip-unneeded -o "$out/libxml2.dll.tmp" "$dll"
mv "$out/libxml2.dll.tmp" "$out/libxml2.dll"

# The download archive: the library alone at the archive's root.
rm -f "$out/libxml2.zip.tmp"
python3 - "$out/libxml2.dll" "$out/libxml2.zip.tmp" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("libxml2.dll", date_time=(2020, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    z.writestr(info, open(sys.argv[1], "rb").read())
PY
mv "$out/libxml2.zip.tmp" "$out/libxml2.zip"
