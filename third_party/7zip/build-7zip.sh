#!/usr/bin/env bash
# Fetches Debian's 7zip source package and builds, with the MinGW-w64 cross
# compilers, the archive module 7z.dll (bundle Format7zF, RAR code left out)
# and, for x64, 7-Zip's console program 7z.exe (used by the benchmark).
#
#   build-7zip.sh <cache dir> <x64|x86> [dll|console]
#
# Results: <cache dir>/7zip/<arch>/7z.dll and 7z.version (the module's file
# version), or with "console" also 7z.exe. A finished
# build is reused; a lock keeps parallel build trees from building it twice.
set -euo pipefail

cache="${1:?cache dir}"
arch="${2:?x64 or x86}"
what="${3:-dll}"
case "$arch" in
  x64) triple=x86_64-w64-mingw32; x64flag="IS_X64=1" ;;
  x86) triple=i686-w64-mingw32; x64flag="" ;;
  *) echo "build-7zip: unknown architecture $arch" >&2; exit 2 ;;
esac

base="$cache/7zip"
out="$base/$arch"
mkdir -p "$base"
exec 9>"$base/.lock"
flock 9

want_console=0
[ "$what" = console ] && want_console=1
if [ -f "$out/7z.dll" ] && [ -f "$out/7z.version" ] && { [ $want_console = 0 ] || [ -f "$out/7z.exe" ]; }; then
  exit 0
fi

src="$base/src"
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src" "$base/dl"
  mkdir -p "$base/dl"
  (cd "$base/dl" && apt-get source --download-only 7zip >/dev/null 2>&1) || {
    echo "build-7zip: apt-get source 7zip failed (is the deb-src entry of scripts/setup.sh in place?)" >&2
    exit 1
  }
  dsc=$(ls "$base"/dl/7zip_*.dsc | head -n1)
  dpkg-source -x "$dsc" "$src" >/dev/null 2>&1
  touch "$src/.unpacked"
fi

jobs=$(nproc 2>/dev/null || echo 2)
tools=(CROSS_COMPILE=$triple- CC=$triple-gcc-posix CXX=$triple-g++-posix RC=$triple-windres)
obj="$base/obj-$arch"
mkdir -p "$obj" "$out"

if [ ! -f "$out/7z.dll" ]; then
  echo "build-7zip: building 7z.dll for $arch (a few minutes)" >&2
  make -C "$src/CPP/7zip/Bundles/Format7zF" -f makefile.gcc -j"$jobs" IS_MINGW=1 $x64flag DISABLE_RAR=1 \
    "${tools[@]}" O="$obj/dll" >"$obj/dll.log" 2>&1 || { tail -30 "$obj/dll.log" >&2; exit 1; }
  cp "$obj/dll/7z.dll" "$out/7z.dll.tmp"
  mv "$out/7z.dll.tmp" "$out/7z.dll"
fi

# File version of the module as a.b.c.d, read from its fixed version block.
if [ ! -f "$out/7z.version" ]; then
  python3 - "$out/7z.dll" >"$out/7z.version.tmp" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD), max(0, data.find("VS_VERSION_INFO".encode("utf-16-le"))))
if at < 0 or data.find("VS_VERSION_INFO".encode("utf-16-le")) < 0:
    sys.exit("7z.dll has no fixed version block")
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}", end="")
PY
  mv "$out/7z.version.tmp" "$out/7z.version"
fi

if [ $want_console = 1 ] && [ ! -f "$out/7z.exe" ]; then
  echo "build-7zip: building 7z.exe for $arch" >&2
  make -C "$src/CPP/7zip/UI/Console" -f makefile.gcc -j"$jobs" IS_MINGW=1 $x64flag DISABLE_RAR=1 \
    "${tools[@]}" O="$obj/con" >"$obj/con.log" 2>&1 || { tail -30 "$obj/con.log" >&2; exit 1; }
  cp "$obj/con/7z.exe" "$out/7z.exe.tmp"
  mv "$out/7z.exe.tmp" "$out/7z.exe"
fi
