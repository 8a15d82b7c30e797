#!/usr/bin/env bash
# CMake's cross-compiling emulator: runs one Windows program under Wine in
# the build tree's prefix.
. "$(dirname "$0")/wine-env.sh"
exec wine "$@"
