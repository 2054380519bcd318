#!/bin/bash
# Renders page 1 of each PDF below a folder at 150 dpi with two builds of kelvo-host and prints,
# for each file, SAME or DIFF (the two BMP files byte for byte) or NONE (neither wrote one),
# with both exit codes; a DIFF gives the pixels that differ and the largest difference of one
# channel (0-255). A change meant to keep renders as they were shows no DIFF.
#   tools/compare_page_renders.sh OLD_BUILD NEW_BUILD [FOLDER] [JOBS]
# Each build folder holds kelvo-host and the module, registered in its own registry folder
# (KELVO_REGISTRY_DIR=BUILD/registry BUILD/kelvo-host register --user).
set -u
old=$(realpath "$1") new=$(realpath "$2") folder=${3:-/work/shared/corpus} jobs=${4:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The pixels that differ between two 32-bit BMP files of one size after their 54 header bytes,
# and the largest channel difference, from cmp's list of differing bytes (octal values).
differing() {
  cmp -l "$1" "$2" 2>/dev/null | awk '
    function oct(s,  v, i) { v = 0; for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1); return v }
    { p = int(($1 - 55) / 4); if (!(p in seen)) { seen[p] = 1; n++ }
      d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d }
    END { print n + 0, m + 0 }'
}
one() {
  local f=$1 id rold rnew
  id=$(printf '%s' "$f" | md5sum | cut -c1-16)
  KELVO_REGISTRY_DIR=$old/registry timeout 120 "$old/kelvo-host" render "$f" "$out/$id.old.bmp" --page 1 --scale 2.0833 >/dev/null 2>&1
  rold=$?
  KELVO_REGISTRY_DIR=$new/registry timeout 120 "$new/kelvo-host" render "$f" "$out/$id.new.bmp" --page 1 --scale 2.0833 >/dev/null 2>&1
  rnew=$?
  if [ ! -f "$out/$id.old.bmp" ] && [ ! -f "$out/$id.new.bmp" ]; then
    echo "NONE $rold $rnew $f"
  elif cmp -s "$out/$id.old.bmp" "$out/$id.new.bmp"; then
    echo "SAME $rold $rnew $f"
  else
    echo "DIFF $rold $rnew $(differing "$out/$id.old.bmp" "$out/$id.new.bmp") $f"
  fi
  rm -f "$out/$id.old.bmp" "$out/$id.new.bmp"
}
export -f one differing
export old new out
find "$folder" -name '*.pdf' -print0 | sort -z | xargs -0 -P "$jobs" -I{} bash -c 'one "$1"' _ {}
