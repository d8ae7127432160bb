#!/bin/bash
# Sets up the machine, builds the three builds and runs every test: the host
# unit tests (under AddressSanitizer and UndefinedBehaviorSanitizer), the
# checks of the exes as they are handed out, the system tests under Wine, and
# a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_presets.sh

build_presets i686 x86_64 host
ctest --test-dir build/host --output-on-failure -j2 "$@"
bash scripts/fuzz.sh 30
