#!/usr/bin/env bash
# The main job: builds the server and its host application, registers the server for the
# current user, and opens a sample PDF through COM with kelvo-host, which prints the page count,
# each page's size in points, whether the document could be saved back, and its information,
# then renders its first page at 72 pixels per inch into build/page1.bmp.
# The registry lives under build/ unless KELVO_REGISTRY_DIR names another directory.
# Usage: tools/run.sh [FILE [--password PW]]   (default: the sample tests/fixtures/sample.pdf)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target kelvo-host
export KELVO_REGISTRY_DIR=${KELVO_REGISTRY_DIR:-$root/build/registry}
mkdir -p "$KELVO_REGISTRY_DIR"
"$root/build/kelvo-host" register --user
if [ $# -eq 0 ]; then
  set -- "$root/tests/fixtures/sample.pdf"
fi
"$root/build/kelvo-host" info "$@"
"$root/build/kelvo-host" render "$1" "$root/build/page1.bmp" "${@:2}"
