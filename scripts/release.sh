#!/bin/bash
# Builds the product and makes the release in dist/ (or $SVCRESTART_DIST):
# the exe itself, the zip svcrestart-<version>-win32.zip (the exe, a short
# text on its use, the fleet recipes beside it and the licence),
# restart-all.cmd, and SHA256SUMS.
#
# Two builds of one commit give the same bytes, wherever and whenever they
# run: the exe has no time stamp, and the zip's entries have fixed times,
# modes and order. Outside a git checkout (a copy of the tracked files),
# SVCRESTART_COMMIT and SOURCE_DATE_EPOCH name the commit and its time. In a
# checkout it refuses to build while tracked files have uncommitted changes.
#
# It never signs: scripts/sign-release.sh signs the release it made, after
# the build, so that the key's path is in the environment of nothing that
# the commit builds or runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh
source scripts/release_files.sh

if [ -n "${SVCRESTART_SIGN_PFX:-}${SVCRESTART_SIGN_PASSWORD_FILE:-}" ]; then
    echo "release: signing is scripts/sign-release.sh's, after the build; the build does not take the key" >&2
    exit 1
fi

# A release names the commit it is built from: in a checkout, the tracked
# files must be that commit's. The tests, which rebuild the tree as it is,
# say SVCRESTART_ALLOW_CHANGES=1.
if [ -z "${SVCRESTART_COMMIT:-}" ] && [ "${SVCRESTART_ALLOW_CHANGES:-}" != 1 ]; then
    changed=$(git status --porcelain --untracked-files=no)
    if [ -n "$changed" ]; then
        echo "release: the tracked files differ from commit $(git rev-parse --short HEAD); commit or undo:" >&2
        echo "$changed" >&2
        exit 1
    fi
fi

commit=${SVCRESTART_COMMIT:-$(git rev-parse HEAD)}
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
dist=${SVCRESTART_DIST:-dist}
build_presets i686:svcrestart
version=$(cat build/i686/version.txt)
python3 tests/package/package_test.py build/i686/svcrestart.exe --pe32 --max-size-from README.md >/dev/null

toolchain=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 \
    binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake ninja-build zip | sed 's/^/    /')

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The recipes lie beside the exe, where they look for it.
cp build/i686/svcrestart.exe fleet/restart.yml fleet/restart-all.cmd fleet/restart-all.ps1 fleet/restart-step.ps1 LICENSE \
    "$stage/"
{
    cat build/i686/svcrestart.txt
    # Windows line ends: the text is read on Windows.
    sed 's/$/\r/' <<EOF

This release
    svcrestart $version, built from commit $commit
    with these Debian packages:
$toolchain
    A rebuild of this commit gives the same bytes only with these same
    package versions.

$(release_signature_paragraph unsigned)
    The zip's own SHA-256 is its line of the file SHA256SUMS published
    beside it, and so is restart-all.cmd's, for a policy that admits
    scripts by their hash; no hash is in the zip itself. To take a file's
    on Windows, in cmd:
        certutil -hashfile svcrestart.exe SHA256
    or in PowerShell:
        Get-FileHash .\\svcrestart.exe -Algorithm SHA256
    A signature is checked in PowerShell with
        Get-AuthenticodeSignature .\\svcrestart.exe
    or with the Windows SDK's
        signtool verify /pa svcrestart.exe
EOF
} >"$stage/svcrestart.txt"

zip_name=$(release_zip_name "$version")
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
rm -f "$dist"/svcrestart-*-win32*.zip "$dist/svcrestart.exe" "$dist/svcrestart-signed.exe" "$dist/restart-all.cmd" \
    "$dist/SHA256SUMS"
release_make_zip "$stage" "$dist/$zip_name" "$epoch"
cp build/i686/svcrestart.exe "$dist/svcrestart.exe"
cp "$stage/restart-all.cmd" "$dist/restart-all.cmd"
release_write_sums "$dist" "$zip_name"
