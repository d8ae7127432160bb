#!/bin/bash
# The tool's main job, shown end to end: a throwaway Wine prefix with the
# sample service running, restarted by svcrestart.exe, whose report is shown.
# Nothing is left running afterwards.
#
#   scripts/demo.sh          the 32-bit product, build/i686/svcrestart.exe
#   scripts/demo.sh x86_64   the same tool as a 64-bit program
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh

build=${1:-i686}
case "$build" in
    i686|x86_64) ;;
    *) echo "usage: scripts/demo.sh [i686|x86_64]" >&2; exit 2 ;;
esac

# Only what the demonstration runs: the tool, and the 64-bit helpers that
# install and query the sample service.
if [ "$build" = x86_64 ]; then
    build_presets x86_64:svcrestart,svctool,test_service
else
    build_presets x86_64:svctool,test_service i686:svcrestart
fi
tools=$SVCRESTART_HELPERS
export SVCTOOL=$tools/svctool.exe TEST_SERVICE=$tools/test_service.exe STATE_DIR=build/demo
export PYTHONPATH=tests
exec python3 scripts/demo.py "build/$build/svcrestart.exe"
