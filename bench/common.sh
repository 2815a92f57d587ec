# Prologue of the benchmark scripts (sourced): the project root as the
# current folder, the shared environment, a display and the Wine prefix.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=../scripts/env.sh
source "$ROOT/scripts/env.sh"
if [ -z "${DISPLAY:-}" ]; then qrx_start_display; fi
qrx_wine_prefix
# Whatever a benchmark starts goes when it ends: the display started above
# and the Wine server of the prefix, also when the script sets an EXIT trap
# of its own (that trap then runs first).
trap() {
  if [ "$#" -ge 2 ] && [ "${!#}" = EXIT ]; then builtin trap "$1; qrx_stop_display" EXIT; else builtin trap "$@"; fi
}
builtin trap qrx_stop_display EXIT
