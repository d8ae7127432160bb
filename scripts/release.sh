#!/bin/bash
# Builds the product and makes the release in dist/: the exe itself, the zip
# svcrestart-<version>-win32.zip (the exe and a short text on its use, its
# exit codes and how this release was made), and SHA256SUMS for both.
#
# Two builds of one commit give the same bytes, wherever and whenever they
# run: the exe has no time stamp, and the zip's entries have fixed times,
# modes and order. Outside a git checkout (a copy of the tracked files),
# SVCRESTART_COMMIT and SOURCE_DATE_EPOCH name the commit and its time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh

commit=${SVCRESTART_COMMIT:-$(git rev-parse HEAD)}
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}

build_presets i686
version=$(cat build/i686/version.txt)
python3 tests/package/package_test.py build/i686/svcrestart.exe --pe32 --max-size 65536 >/dev/null

exe_sum=$(sha256sum build/i686/svcrestart.exe | cut -d' ' -f1)
toolchain=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 \
    binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake ninja-build zip | sed 's/^/    /')

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build/i686/svcrestart.exe "$stage/"
{
    cat build/i686/svcrestart.txt
    # Windows line ends: the text is read on Windows.
    sed 's/$/\r/' <<EOF

This release
    svcrestart $version, built from commit $commit
    with these Debian packages:
$toolchain

    SHA-256 of svcrestart.exe:
    $exe_sum

    To check it on Windows, in cmd:
        certutil -hashfile svcrestart.exe SHA256
    or in PowerShell:
        Get-FileHash .\\svcrestart.exe -Algorithm SHA256

    To rebuild it, on Debian 12 as root, and compare:
        git clone <the project's repository> svcrestart
        cd svcrestart && git checkout $commit
        bash scripts/release.sh
        cd dist && sha256sum -c SHA256SUMS
    Every build of this commit gives the same bytes, exe and zip alike.
EOF
} >"$stage/svcrestart.txt"

# Fixed entry times (the commit's, in UTC), modes and order; no extra fields.
chmod 0644 "$stage/svcrestart.exe" "$stage/svcrestart.txt"
touch -d "@$epoch" "$stage/svcrestart.exe" "$stage/svcrestart.txt"
zip_name="svcrestart-$version-win32.zip"
mkdir -p dist
rm -f "dist/$zip_name" dist/svcrestart.exe dist/SHA256SUMS
(cd "$stage" && TZ=UTC zip -q -X -D "$OLDPWD/dist/$zip_name" svcrestart.exe svcrestart.txt)
cp build/i686/svcrestart.exe dist/svcrestart.exe
(cd dist && sha256sum svcrestart.exe "$zip_name" >SHA256SUMS)
echo "dist/svcrestart.exe dist/$zip_name dist/SHA256SUMS"
cat dist/SHA256SUMS
