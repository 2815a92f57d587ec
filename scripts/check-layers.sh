#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it, or when
# src/ holds test code.
# The folders, bottom-up; a folder may include only folders listed before it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LAYERS=(support ui dialogs controls definition internet archive certificates uninstaller database wizard bootstrap)

rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    if [ "${LAYERS[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

bad=0
for dir in "$ROOT"/src/*/; do
  name="$(basename "$dir")"
  own="$(rank "$name")"
  if [ "$own" -lt 0 ]; then
    echo "check-layers: src/$name is not in the layer list of $0" >&2
    bad=1
    continue
  fi
  while IFS=: read -r file line text; do
    inc="$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$text")"
    [ "$inc" = "$name" ] && continue
    r="$(rank "$inc")"
    if [ "$r" -ge "$own" ]; then
      echo "${file#"$ROOT"/}:$line: src/$name includes $inc/, a layer above it" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "[a-z_]+/' "$dir" || true)
done
# Test code (GoogleTest, the modal UI driver of tests/common) stays under tests/.
while IFS=: read -r file line _; do
  echo "${file#"$ROOT"/}:$line: src/ includes test code; it belongs under tests/" >&2
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include [<"](gtest/|gmock/|ui/TestDriver\.h)' "$ROOT/src" || true)
if [ ! -f "$ROOT/tests/common/ui/TestDriver.h" ]; then
  echo "check-layers: the modal UI driver is no longer at tests/common/ui/TestDriver.h; update $0" >&2
  bad=1
fi
while IFS= read -r file; do
  echo "${file#"$ROOT"/}: links GoogleTest from src/; test libraries belong under tests/" >&2
  bad=1
done < <(grep -rlE '\b(gtest|gmock|qrx_uitest)\b' --include=CMakeLists.txt --include='*.cmake' "$ROOT/src" || true)
[ $bad = 0 ] && echo "check-layers: src/ includes only lower layers and no test code"
exit $bad
