#!/usr/bin/env bash
# Rewrites the export list at the end of docs/abi.md from package/exports.list
# (everything after the line "## Export list" and its paragraph).
set -euo pipefail
cd "$(dirname "$0")/.."
doc=docs/abi.md
head -n "$(grep -n '^## Export list' "$doc" | cut -d: -f1)" "$doc" > "$doc.tmp"
{
  echo
  echo "The list below is \`package/exports.list\` (scripts/update-abi-doc.sh copies"
  echo "it here); the tests check that the DLL exports exactly it and that this copy"
  echo "matches."
  echo
  echo '```'
  grep -vE '^\s*(#|$)' package/exports.list
  echo '```'
} >> "$doc.tmp"
mv "$doc.tmp" "$doc"
