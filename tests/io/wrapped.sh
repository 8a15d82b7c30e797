#!/usr/bin/env bash
# Runs prog_io.exe wrapped on the Linux side and checks its report:
#   wrapped.sh pty BIN_DIR      under a pseudo-terminal, where Wine gives the
#                               program a real console
#   wrapped.sh ulimit BIN_DIR   under a file size limit of 36 KiB with SIGXFSZ
#                               ignored: a short write, then the OS's error
set -uo pipefail
what="$1"
bin="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/wine-run.sh"
work="$bin/io-wrapped-$what-$$"
rm -rf "$work" && mkdir -p "$work"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }
report="$work/report.txt"

check() {  # check EXPECTED: the report must be exactly EXPECTED
  local got
  got="$(tr -d '\r' < "$report" 2>/dev/null)"
  if [ "$got" != "$1" ]; then
    echo "report differs"
    echo "expected:"; echo "$1"
    echo "got:"; echo "$got"
    exit 1
  fi
  echo "ok: $what"
}

case "$what" in
  pty)
    cd "$bin"
    script -qec "'$run' prog_io.exe '$(win "$report")' std" /dev/null > "$work/terminal.txt" 2>&1 < /dev/null
    check "out open=1 cp=437 acp=$(sed -n 's/.*acp=\([0-9]*\).*/\1/p' "$report" | head -1) flush=1 bufpos=0
out bufpos=0
err cp=437 handle=1
in open=1 cp=437
own cp=$(sed -n 's/.*acp=\([0-9]*\).*/\1/p' "$report" | head -1) same-handle=1"
    # Each statement reached the console at once (Wine wraps each write in
    # cursor escapes).
    for piece in "out-text|" "more|"; do
      grep -qF "$piece" "$work/terminal.txt" || { echo "$piece missing on the terminal"; exit 1; }
    done
    # A code page chosen before the first write is kept on a console too.
    rm -f "$report"
    script -qec "'$run' prog_io.exe '$(win "$report")' preset" /dev/null > "$work/terminal.txt" 2>&1 < /dev/null
    check "out cp=65001 flags=0
out cp=65001 flags=1 mode-kept=1"
    ;;
  ulimit)
    cd "$bin"
    bash -c "ulimit -f 36; trap '' XFSZ; exec '$run' prog_io.exe '$(win "$report")' writeall '$(win "$work/big.txt")' 65536 65536" > "$work/out.txt" 2>&1
    check "result=31 size=36864 bufpos=0"
    ;;
  *)
    echo "unknown: $what"; exit 2 ;;
esac
