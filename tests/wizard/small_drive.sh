#!/usr/bin/env bash
# A small drive for the full-disk test: a 1 MB tmpfs mapped as drive Q: of
# the test prefix. "setup" mounts and maps it, "cleanup" removes both. When
# mounting is not allowed here (not root), nothing is mapped and the test
# skips with the reason.
set -u
dir="$2"
link="${WINEPREFIX:?}/dosdevices/q:"
case "$1" in
  setup)
    mkdir -p "$dir"
    mountpoint -q "$dir" || mount -t tmpfs -o size=1m qrx_small_drive "$dir" 2>/dev/null || exit 0
    [ -e "$link" ] || [ -L "$link" ] || ln -s "$dir" "$link"
    ;;
  cleanup)
    if [ "$(readlink "$link" 2>/dev/null)" = "$dir" ]; then rm -f "$link"; fi
    mountpoint -q "$dir" && umount "$dir"
    ;;
esac
exit 0
