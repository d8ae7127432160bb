#!/bin/bash
# Benchmark of a restart under Wine: svcrestart.exe of both builds, each
# against a floor of the four service calls alone built the same way, and
# Wine's sc. Not a test: it only reports.
#   scripts/bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh
build_presets x86_64:svcrestart,svctool,test_service,bench_floor i686:svcrestart,bench_floor
tools=$SVCRESTART_HELPERS
export SVCRESTART_EXE=build/x86_64/svcrestart.exe SVCTOOL=$tools/svctool.exe \
    TEST_SERVICE=$tools/test_service.exe BENCH_FLOOR=$tools/bench_floor.exe STATE_DIR=build/bench \
    SVCRESTART_EXE32=build/i686/svcrestart.exe BENCH_FLOOR32=build/i686/tests/windows/bench_floor.exe
export PYTHONPATH=tests
exec python3 tests/bench/bench.py "$@"
