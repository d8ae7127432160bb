#!/bin/bash
# Builds the fuzz targets and runs each for the given number of seconds
# (default 60), one after the other (tests/fuzz/run.sh). Fails on any finding.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_presets.sh

seconds=${1:-60}
build_presets fuzz
for source in tests/fuzz/*_fuzzer.cc; do
    target=$(basename "$source" _fuzzer.cc)
    bash tests/fuzz/run.sh "$target" "$seconds"
done
