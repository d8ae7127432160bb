#!/bin/bash
# Sets up the machine, builds the four builds and runs every
# test: the host unit tests (under AddressSanitizer and
# UndefinedBehaviorSanitizer), the checks of the exes as they are handed out,
# every system case under Wine on both Windows builds, the release rebuilt
# and compared, and a short run of each fuzz target.
#   scripts/test.sh [CTEST OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_presets.sh

started=$(date +%s)
build_presets i686 x86_64 host fuzz
echo "built in $(($(date +%s) - started)) s"

# The system cases and the fleet tests partly wait on Wine, Ansible and
# PowerShell, so they run four tests at a time, the fuzz targets among them
# (fuzz.*, after the fleet tests). Here three at a time left the cores idle
# (3 min 43 s), five had them busy with one another (3 min 25 s to 3 min
# 51 s): four took 3 min 12 s. Six made Wine fail a launch under the load.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
ctest --test-dir build/host --output-on-failure -j4 "$@" | tee "$work/ctest.log" || status=1
echo "all done in $(($(date +%s) - started)) s"
# The test runner's own closing lines, last.
grep -E "tests passed|tests failed out of|^Total Test time" "$work/ctest.log" || true
exit $status
