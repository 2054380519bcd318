#!/usr/bin/env bash
# Builds Kelvo and runs its tests. `tools/test.sh` builds into build/ with g++;
# `tools/test.sh --sanitize` builds into build-asan/ with clang, AddressSanitizer and UBSan, and runs
# the corpus-wide tests over a fixed quarter of the corpus; `tools/test.sh --full` does the same over
# the whole corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"

build="$root/build"
extra=()
# Peer tools' answers about corpus files are kept here and shared by both builds.
export KELVO_PEER_CACHE=${KELVO_PEER_CACHE:-$root/build/peer-cache}
if [ "${1:-}" = "--full" ]; then
  export KELVO_FULL_CORPUS=1
fi
if [ "${1:-}" = "--sanitize" ] || [ "${1:-}" = "--full" ]; then
  build="$root/build-asan"
  extra=(-DKELVO_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
  # Dynamic TLS is not tracked: the leak checker's record of it goes stale when a host unloads
  # the module together with the libraries it brought (FreeType and its own), and crashes.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fi
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900
