# Prologue of the benchmark scripts (sourced): the project root as the
# current folder, the shared environment, a display and the Wine prefix.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=../scripts/env.sh
source "$ROOT/scripts/env.sh"
if [ -z "${DISPLAY:-}" ]; then qrx_start_display; fi
qrx_wine_prefix
