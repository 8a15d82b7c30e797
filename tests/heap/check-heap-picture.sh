#!/bin/sh
# Test: renders a heap view written by the demo and checks every cell of the
# SVG's grid against the view's map (the rects read back into 256 lines).
#   check-heap-picture.sh SCRIPTS-DIR VIEW.txt
set -eu
svg=$("$1/heap-picture.sh" "$2")
map=$(awk '$1 == "map" { m = 1; next } $1 == "end" { m = 0 } m' "$2")
[ "$(printf '%s\n' "$map" | wc -l)" -eq 256 ] || { echo "the view has no 256-line map"; exit 1; }
back=$(printf '%s\n' "$svg" | awk '
  /<rect class="[Mcr]"/ {
    match($0, /class="[Mcr]"/); k = substr($0, RSTART + 7, 1)
    match($0, / x="[0-9]+"/); x = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, / y="[0-9]+"/); y = substr($0, RSTART + 4, RLENGTH - 5)
    match($0, / width="[0-9]+"/); w = substr($0, RSTART + 8, RLENGTH - 9)
    r = (y - 40) / 2; c = (x - 10) / 2
    for (i = 0; i < w / 2; i++) cell[r, c + i] = k
  }
  END {
    for (r = 0; r < 256; r++) {
      s = ""
      for (c = 0; c < 256; c++) s = s (((r, c) in cell) ? cell[r, c] : ".")
      print s
    }
  }')
if [ "$back" != "$map" ]; then
  echo "the SVG's cells differ from the map"
  exit 1
fi
grep -q 'M' <<MAP || { echo "the view shows none of our chunks"; exit 1; }
$map
MAP
echo "256 x 256 cells match"
