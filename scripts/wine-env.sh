# Sourced by the scripts: where the build tree and its Wine prefix live, and
# the Wine settings every run uses.
ZULN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZULN_BUILD="${ZULN_BUILD:-$ZULN_ROOT/build}"
export WINEPREFIX="$ZULN_BUILD/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="
