#!/bin/bash
# Sets up the machine, builds the three builds and runs every test: the host
# unit tests (under AddressSanitizer and UndefinedBehaviorSanitizer) and the
# system tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in i686 x86_64 host; do
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset"
done
ctest --test-dir build/host --output-on-failure -j2 "$@"
