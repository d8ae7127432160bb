#!/bin/bash
# Benchmark of a restart under wine64: svcrestart.exe against the floor of the
# four service calls alone and against Wine's sc. Not a test: it only reports.
#   scripts/bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh
build_presets x86_64
tools=build/x86_64/tests/windows
export SVCRESTART_EXE=build/x86_64/svcrestart.exe SVCTOOL=$tools/svctool.exe \
    TEST_SERVICE=$tools/test_service.exe BENCH_FLOOR=$tools/bench_floor.exe STATE_DIR=build/bench
exec python3 tests/bench/bench.py "$@"
