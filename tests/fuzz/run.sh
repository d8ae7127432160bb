#!/bin/bash
# Runs one fuzz target of the fuzz preset's build for the given number of
# seconds. Fails on any finding; the input that found it is left in
# build/fuzz/findings/. New inputs go to a scratch corpus, not the kept one.
#   tests/fuzz/run.sh TARGET SECONDS
set -euo pipefail
cd "$(dirname "$0")/../.."

target=$1
seconds=$2
findings=build/fuzz/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "fuzzing $target for $seconds s"
if ! "build/fuzz/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/${target}-" "$scratch" "tests/fuzz/corpus/$target" \
        >"build/fuzz/${target}.log" 2>&1; then
    tail -40 "build/fuzz/${target}.log"
    echo "fuzz: $target found a failure; see $findings" >&2
    exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "build/fuzz/${target}.log" || true
