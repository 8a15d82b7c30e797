#!/usr/bin/env bash
# Prepares the Wine prefix inside the build tree once. Wine's
# unhandled-exception filter always starts the configured just-in-time
# debugger (it ignores the error mode); tests provoke unhandled faults on
# purpose, so the prefix's debugger is a command that exits at once and the
# filter then answers "execute the handler", as it does on Windows without a
# debugger.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
stamp="$WINEPREFIX/.zuln-ready"
if [ ! -f "$stamp" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  wine reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
  wine reg add "$key" /v Debugger /t REG_SZ /d 'cmd.exe /c exit' /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  wineserver -w
  touch "$stamp"
fi
