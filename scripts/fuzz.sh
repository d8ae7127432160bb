#!/bin/bash
# Builds the fuzz targets and runs each for the given number of seconds
# (default 60). Fails on any finding; the input that found it is left in
# build/fuzz/findings/. New inputs go to a scratch corpus, not the kept one.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_presets.sh

seconds=${1:-60}
build_presets fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
for target in command_line format_text; do
    scratch=$(mktemp -d)
    echo "fuzzing $target for $seconds s"
    if ! "build/fuzz/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$findings/${target}-" "$scratch" "tests/fuzz/corpus/$target" \
            >"build/fuzz/${target}.log" 2>&1; then
        tail -40 "build/fuzz/${target}.log"
        echo "fuzz: $target found a failure; see $findings" >&2
        rm -rf "$scratch"
        exit 1
    fi
    grep -E "^stat::number_of_executed_units|^Done" "build/fuzz/${target}.log" || true
    rm -rf "$scratch"
done
