#!/usr/bin/env bash
# One entry for everything: set up a fresh machine, build, and run.
#   ./zuln.sh demo [args]   build everything and run the demo program
#   ./zuln.sh test          build everything and run every test
#   ./zuln.sh bench         build everything and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
. scripts/wine-env.sh

what="${1:-test}"
shift || true

scripts/setup.sh
cmake -S . -B "$ZULN_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
  -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli >/dev/null
cmake --build "$ZULN_BUILD"
scripts/wine-prefix.sh

# One persistent wineserver for the whole run, unless the caller keeps one.
started_server=0
if [ -z "${ZULN_KEEP_WINESERVER:-}" ]; then
  wineserver -p >/dev/null 2>&1 || true
  started_server=1
fi
stop_server() { if [ "$started_server" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi; }
trap stop_server EXIT
# Wine's background services inherit the standard handles of whoever starts
# them; start them here with their output thrown away.
wineboot -i >/dev/null 2>&1 || true

case "$what" in
  demo)
    cd "$ZULN_BUILD/bin"
    set +e
    wine demo.exe "$@" 2>/dev/null | tr -d '\r'
    code=${PIPESTATUS[0]}
    echo "(exit code $code)"
    ;;
  test)
    ctest --test-dir "$ZULN_BUILD" --output-on-failure "$@"
    ;;
  bench)
    cd "$ZULN_BUILD/bin"
    shopt -s nullglob
    for b in bench_*.exe; do
      echo "== $b"
      wine "$b" "$@" 2>/dev/null | tr -d '\r'
    done
    ;;
  *)
    echo "usage: $0 demo|test|bench" >&2
    exit 2
    ;;
esac
