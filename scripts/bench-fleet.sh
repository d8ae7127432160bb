#!/bin/bash
# Benchmark of the playbook at the scale of a fleet: 1, 50 and 200 hosts (or
# the counts given), 20 forks, with the playbook test's stand-ins for
# Windows; prints the wall time and the CPU seconds a host costs. Not a
# test: it only reports. Run it on an otherwise idle machine.
#   scripts/bench-fleet.sh [HOSTS ...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh
build_presets x86_64:svctool,test_service,sc_standin i686:svcrestart
tools=$PWD/$SVCRESTART_HELPERS
export BUILD_ROOT=$PWD/build SVCTOOL=$tools/svctool.exe TEST_SERVICE=$tools/test_service.exe \
    STATE_DIR=$PWD/build/bench-fleet PYTHONPATH=$PWD/tests
exec python3 tests/bench/fleet_bench.py "$@"
