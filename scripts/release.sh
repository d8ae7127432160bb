#!/bin/bash
# Builds the product and makes the release in dist/ (or $SVCRESTART_DIST):
# the exe itself, the zip svcrestart-<version>-win32.zip (the exe, a short
# text on its use, the fleet recipes beside it and the licence), and
# SHA256SUMS.
#
# Two builds of one commit give the same bytes, wherever and whenever they
# run: the exe has no time stamp, and the zip's entries have fixed times,
# modes and order. Outside a git checkout (a copy of the tracked files),
# SVCRESTART_COMMIT and SOURCE_DATE_EPOCH name the commit and its time. In a
# checkout it refuses to build while tracked files have uncommitted changes.
#
# Signing (Authenticode, with osslsigncode), when SVCRESTART_SIGN_PFX names a
# PKCS#12 file: SVCRESTART_SIGN_PASSWORD_FILE names a file that holds its
# password (the password itself is never on a command line or in the
# environment), and SVCRESTART_SIGN_TIMESTAMP_URL, when set, an RFC 3161
# time-stamp server (without one, a warning says when the signatures stop
# being valid). The exe and the PowerShell recipe are signed; the signed exe
# is svcrestart-signed.exe and is the one in the zip, which is then named
# svcrestart-VERSION-win32-signed.zip, so that a rebuild's unsigned zip is
# never taken for it. svcrestart.exe stays the unsigned, reproducible one,
# which removing the signature from the signed one gives back. SHA256SUMS
# lists restart-all.cmd too, which cannot carry a signature: a policy admits
# it by its hash.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_presets.sh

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
pfx=${SVCRESTART_SIGN_PFX:-}
password_file=${SVCRESTART_SIGN_PASSWORD_FILE:-}
if [ -n "$pfx" ] && { [ ! -r "$pfx" ] || [ -z "$password_file" ] || [ ! -r "$password_file" ]; }; then
    echo "release: signing needs SVCRESTART_SIGN_PFX and SVCRESTART_SIGN_PASSWORD_FILE, both readable files" >&2
    exit 1
fi

build_presets i686:svcrestart
version=$(cat build/i686/version.txt)
python3 tests/package/package_test.py build/i686/svcrestart.exe --pe32 --max-size-from README.md >/dev/null

toolchain=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 \
    binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake ninja-build zip | sed 's/^/    /')

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The recipes lie beside the exe, where they look for it.
cp fleet/restart.yml fleet/restart-all.cmd LICENSE "$stage/"
if [ -n "$pfx" ]; then
    timestamp=()
    if [ -n "${SVCRESTART_SIGN_TIMESTAMP_URL:-}" ]; then
        timestamp=(-ts "$SVCRESTART_SIGN_TIMESTAMP_URL")
    else
        expires=$(openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null |
            openssl x509 -noout -enddate 2>/dev/null | sed 's/^notAfter=//')
        echo "release: warning: signed without a time stamp (SVCRESTART_SIGN_TIMESTAMP_URL): the signatures" \
            "stop being valid when the certificate expires, ${expires:-on a date that could not be read}" >&2
    fi
    for signed in svcrestart.exe:build/i686/svcrestart.exe restart-all.ps1:fleet/restart-all.ps1; do
        if ! osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n svcrestart \
                "${timestamp[@]}" -in "${signed#*:}" -out "$stage/${signed%%:*}" >"$stage/sign.log" 2>&1; then
            cat "$stage/sign.log" >&2
            echo "release: signing ${signed#*:} failed" >&2
            exit 1
        fi
    done
    rm "$stage/sign.log"
    signature="signed with Authenticode: its SHA-256 is the svcrestart-signed.exe line of SHA256SUMS; without
    its signature (osslsigncode remove-signature) it is the svcrestart.exe line, which a rebuild of the
    commit gives. restart-all.ps1 is signed too"
else
    cp build/i686/svcrestart.exe fleet/restart-all.ps1 "$stage/"
    signature="not signed: its SHA-256 is the svcrestart.exe
    line of SHA256SUMS, which a rebuild of the commit gives"
fi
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

    svcrestart.exe in this zip is $signature.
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

# Fixed entry times (the commit's, in UTC), modes and order; no extra fields.
entries=(svcrestart.exe svcrestart.txt LICENSE restart-all.cmd restart-all.ps1 restart.yml)
(cd "$stage" && chmod 0644 "${entries[@]}" && touch -d "@$epoch" "${entries[@]}")
zip_name="svcrestart-$version-win32${pfx:+-signed}.zip"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
rm -f "$dist"/svcrestart-*-win32*.zip "$dist/svcrestart.exe" "$dist/svcrestart-signed.exe" "$dist/restart-all.cmd" \
    "$dist/SHA256SUMS"
(cd "$stage" && TZ=UTC zip -q -X -D "$dist/$zip_name" "${entries[@]}")
cp build/i686/svcrestart.exe "$dist/svcrestart.exe"
cp "$stage/restart-all.cmd" "$dist/restart-all.cmd"
sums=(svcrestart.exe)
if [ -n "$pfx" ]; then
    cp "$stage/svcrestart.exe" "$dist/svcrestart-signed.exe"
    sums+=(svcrestart-signed.exe)
fi
(cd "$dist" && sha256sum "${sums[@]}" restart-all.cmd "$zip_name" >SHA256SUMS)
echo "$dist: ${sums[*]} $zip_name SHA256SUMS"
cat "$dist/SHA256SUMS"
