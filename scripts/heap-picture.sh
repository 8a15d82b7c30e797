#!/bin/sh
# Renders a heap view (the text that include/zuln/heapview.h writes, e.g.
# build/bin/heap-view.txt after `./zuln.sh demo heap`) as one SVG on
# standard output:
#   scripts/heap-picture.sh build/bin/heap-view.txt > heap.svg
# Left, the 4 GiB address space as 256 x 256 cells of 64 KiB (row r, column
# c is chunk 256 r + c): ours, committed by others, reserved by others, free
# (no rect). Right, per block type and class the reserved bytes against the
# allocated ones: where the working set goes.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 HEAP-VIEW.txt" >&2; exit 2; }
awk '
BEGIN { cell = 2; gx = 10; gy = 40; bx = 560; bw = 320 }
$1 == "status" { status = $0; next }
$1 == "type" && $6 > 0 { n++; label[n] = $2 " B"; alloc[n] = $5; res[n] = $6; next }
$1 == "class" && $5 > 0 { n++; label[n] = $2; alloc[n] = $4; res[n] = $5; next }
$1 == "map" { inmap = 1; row = 0; next }
$1 == "end" { inmap = 0; next }
inmap { line[row++] = $0; next }
END {
  if (row != 256) { print "heap-picture: the view has " row " map lines, not 256" > "/dev/stderr"; exit 1 }
  bars = n * 12 + 60
  height = (bars > 600 ? bars : 600)
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"10\">\n", bx + bw + 160, height
  print "<style>.M{fill:#c0392b}.c{fill:#2e86c1}.r{fill:#aed6f1}.res{fill:#f5cba7}.all{fill:#a04000}</style>"
  split(status, s, " ")
  printf "<text x=\"%d\" y=\"16\">address space, 64 KiB a cell: ours (red), committed by others (blue), reserved by others (light)</text>\n", gx
  printf "<text x=\"%d\" y=\"30\">ours: %d bytes of address space, %d allocated, %d free, %d overhead</text>\n", gx, s[2], s[5], s[6], s[10]
  printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n", gx, gy, 256 * cell, 256 * cell
  for (r = 0; r < 256; r++) {
    l = line[r]
    c = 1
    while (c <= 256) {
      k = substr(l, c, 1)
      e = c
      while (e < 256 && substr(l, e + 1, 1) == k) e++
      if (k != ".")
        printf "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>\n", k, gx + (c - 1) * cell, gy + r * cell, (e - c + 1) * cell, cell
      c = e + 1
    }
  }
  max = 1
  for (i = 1; i <= n; i++) if (res[i] > max) max = res[i]
  printf "<text x=\"%d\" y=\"16\">reserved (light) against allocated (dark) bytes</text>\n", bx
  for (i = 1; i <= n; i++) {
    y = gy + (i - 1) * 12
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", bx - 4, y + 9, label[i]
    printf "<rect class=\"res\" x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"10\"/>\n", bx, y, bw * res[i] / max
    printf "<rect class=\"all\" x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"10\"/>\n", bx, y, bw * alloc[i] / max
    printf "<text x=\"%d\" y=\"%d\">%d / %d</text>\n", bx + bw + 4, y + 9, alloc[i], res[i]
  }
  print "</svg>"
}' "$1"
