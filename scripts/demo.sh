#!/bin/bash
# The tool's main job, shown end to end: a throwaway Wine prefix with the
# sample service running, restarted by svcrestart.exe, whose report is shown.
# Nothing is left running afterwards.
#
#   scripts/demo.sh          the 32-bit product, build/i686/svcrestart.exe
#   scripts/demo.sh x86_64   the same tool as a 64-bit program (faster)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-i686}
case "$build" in
    i686|x86_64) ;;
    *) echo "usage: scripts/demo.sh [i686|x86_64]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
for preset in x86_64 "$build"; do
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" >/dev/null
done

wine64=/usr/lib/wine/wine64
tools=build/x86_64/tests/windows
root=$(mktemp -d /tmp/svcrestart-demo-XXXXXX)
export WINEPREFIX=$root/pfx WINEDEBUG=-all
finish() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$root"
}
trap finish EXIT

winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

echo "Creating a Wine prefix in $WINEPREFIX (a few minutes the first time)..."
mkdir -p "$WINEPREFIX"
"$wine64" wineboot -i >/dev/null 2>&1 </dev/null
# A server kept alive across wineboot's set-up ends up with two SCMs.
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# The first program starts the SCM, which keeps the handles it inherits.
"$wine64" "$tools/svctool.exe" query </dev/null >/dev/null 2>&1
"$wine64" "$tools/svctool.exe" install "$(winpath "$tools/test_service.exe")" quick
"$wine64" "$tools/svctool.exe" start
echo "Service before: $("$wine64" "$tools/svctool.exe" query | tr -d '\r')  (state, process id)"
echo
echo "\$ svcrestart.exe   (build/$build/svcrestart.exe)"
printf '"%s"' "$(winpath "build/$build/svcrestart.exe")" >"$root/cmd"
"$wine64" "$tools/svctool.exe" launch file "$(winpath "$root/cmd")" "$(winpath "$root/out")" "$(winpath "$root/err")" \
    >"$root/launch"
cat "$root/out" "$root/err"
echo "(exit code $(sed -n 's/^exit=\([0-9]*\).*/\1/p' "$root/launch"))"
echo
sleep 1
echo "Service after:  $("$wine64" "$tools/svctool.exe" query | tr -d '\r')  (state, process id)"
