#!/usr/bin/env bash
# CMake's cross-compiling emulator: runs one Windows program under Wine in
# the build tree's prefix.
#
# When the standard output is a pipe (ctest reads each test's output from
# one, execute_process too), the program writes into files, which are
# copied to the pipe as they grow until the program ends. A Wine process
# the program starts on demand (the desktop process, when a program first
# uses a window; the services, when it is the first program under a new
# wineserver) inherits the program's standard handles and may live on well
# after it: holding ctest's pipe, it kept ctest waiting until the test's
# time limit although every case had passed and the program had ended. On a terminal or a file the program writes where it was started.
. "$(dirname "$0")/wine-env.sh"
if [ ! -p /dev/stdout ]; then exec wine "$@"; fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/zuln-run.XXXXXX")"
: > "$dir/out"
: > "$dir/err"
wine "$@" > "$dir/out" 2> "$dir/err" &
child=$!
# The copies end with the program, after its last output.
tail -s 0.05 -c +1 -f --pid="$child" "$dir/out" &
out_copy=$!
tail -s 0.05 -c +1 -f --pid="$child" "$dir/err" >&2 &
err_copy=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
code=$?
# A signal that interrupted the wait: wait again for the program's own end.
while kill -0 "$child" 2>/dev/null; do wait "$child"; code=$?; done
wait "$out_copy" "$err_copy"
rm -rf "$dir"
trap - TERM INT HUP
# A program that died of a signal dies of it here too, so that ctest still
# reports the signal (a segmentation fault, not just exit code 139).
if [ "$code" -gt 128 ] && [ "$code" -lt 160 ]; then
  sig=$((code - 128))
  trap - "$sig" 2>/dev/null
  kill -s "$sig" $$
fi
exit "$code"
