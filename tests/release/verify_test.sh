#!/bin/bash
# scripts/verify-release.sh on a release made here from the last commit, in a
# clone: unchanged, every file MATCH and exit code 0; with one byte of its exe
# changed, that exe DIFFERS and the exit code is 1. The checkout is left as
# it is.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
before=$(git status --porcelain)

git clone -q . "$work/source"
(cd "$work/source" && SVCRESTART_DIST="$work/release" bash scripts/release.sh) >"$work/release.log" 2>&1 ||
    { cat "$work/release.log" >&2; fail "the release to check could not be made"; }
zip_name=$(cd "$work/release" && ls svcrestart-*-win32.zip)

bash scripts/verify-release.sh "$work/release" >"$work/same.log" 2>&1 ||
    { cat "$work/same.log" >&2; fail "an unchanged release does not verify"; }
cat "$work/same.log"
grep -q "^DIFFERS" "$work/same.log" && fail "an unchanged release has a file that differs"
[ "$(grep -c "^MATCH" "$work/same.log")" = 8 ] || fail "not a MATCH for each of the 8 files"

# One byte of the exe changed, and the zip made again around it.
mkdir "$work/changed" "$work/unpacked"
unzip -q "$work/release/$zip_name" -d "$work/unpacked"
printf '\x5a' | dd of="$work/unpacked/svcrestart.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
(cd "$work/unpacked" && zip -q -X -D "$work/changed/$zip_name" svcrestart.exe svcrestart.txt LICENSE restart-all.cmd \
    restart-all.ps1 restart.yml)
cp "$work/release/SHA256SUMS" "$work/changed/"
code=0
bash scripts/verify-release.sh "$work/changed" >"$work/changed.log" 2>&1 || code=$?
[ "$code" = 1 ] || { cat "$work/changed.log" >&2; fail "a changed exe gives exit code $code, not 1"; }
grep -q "^DIFFERS  $zip_name: svcrestart.exe$" "$work/changed.log" ||
    { cat "$work/changed.log" >&2; fail "the changed exe is not named as one that differs"; }
grep -q "^MATCH    $zip_name: LICENSE$" "$work/changed.log" || fail "the files left as they were do not match"

[ "$(git status --porcelain)" = "$before" ] || fail "the checkout was changed"
echo "a release checked against its source: unchanged, all MATCH; one byte of its exe changed, DIFFERS, exit code 1"
