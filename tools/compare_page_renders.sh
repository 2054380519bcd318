#!/bin/bash
# Renders page 1 of each PDF below a folder at 150 dpi with two builds of kelvo-host and prints,
# for each file, SAME or DIFF (the two BMP files byte for byte) or NONE (neither wrote one),
# with both exit codes. A change meant to keep renders as they were shows no DIFF.
#   tools/compare_page_renders.sh OLD_BUILD NEW_BUILD [FOLDER] [JOBS]
# Each build folder holds kelvo-host and the module, registered in its own registry folder
# (KELVO_REGISTRY_DIR=BUILD/registry BUILD/kelvo-host register --user).
set -u
old=$(realpath "$1") new=$(realpath "$2") folder=${3:-/work/shared/corpus} jobs=${4:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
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
    echo "DIFF $rold $rnew $f"
  fi
  rm -f "$out/$id.old.bmp" "$out/$id.new.bmp"
}
export -f one
export old new out
find "$folder" -name '*.pdf' -print0 | sort -z | xargs -0 -P "$jobs" -I{} bash -c 'one "$1"' _ {}
