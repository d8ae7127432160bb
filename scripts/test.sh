#!/bin/bash
# Sets up the machine, builds the four builds and runs every
# test: the host unit tests (under AddressSanitizer and
# UndefinedBehaviorSanitizer), the checks of the exes as they are handed out,
# every system case under Wine on both Windows builds, the fleet recipes, the
# release rebuilt and compared, and a short run of each fuzz target.
#   scripts/test.sh [CTEST OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_presets.sh

started=$(date +%s)
build_presets i686 x86_64 host fuzz
echo "built in $(($(date +%s) - started)) s"

# As many tests at a time as the cores this run may use (nproc: those of
# its CPU affinity, so taskset and a CI runner's share count), and two
# more: the tests under Wine partly wait on Wine, Ansible, PowerShell and
# their services' settle times, which leaves a core idle at times; many
# more than the cores made Wine fail to start programs under the load. The
# fuzz targets (fuzz.*) start last.
jobs=$(($(nproc) + 2))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
ctest --test-dir build/host --output-on-failure --no-tests=error -j"$jobs" "$@" | tee "$work/ctest.log" || status=1
echo "all done in $(($(date +%s) - started)) s"
# The ten slowest tests, so that where the time goes is seen on every run.
echo "the ten slowest tests (s):"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$work/ctest.log" | sort -rn | head -10 |
    while read -r seconds name; do printf '  %7s  %s\n' "$seconds" "$name"; done || true
# The test runner's own closing lines, last.
grep -E "tests passed|tests failed out of|^Total Test time" "$work/ctest.log" || true
exit $status
