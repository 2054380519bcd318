#!/usr/bin/env bash
# The main job: builds Kelvo and runs it on a sample PDF. The host application that opens a PDF
# through the COM server does not exist yet, so for now this builds every target and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DKELVO_TESTS=OFF >/dev/null
cmake --build "$root/build" -j "$(nproc)"
echo "Built the engine libraries. The host application (kelvo-host) is not built yet, so there is no"
echo "document to open: see README.md, 'Not done yet'."
