#!/bin/bash
# Signs the release that scripts/release.sh made in DIST (dist/ by default),
# with Authenticode, by osslsigncode:
#   SVCRESTART_SIGN_PFX=/secure/codesign.pfx \
#   SVCRESTART_SIGN_PASSWORD_FILE=/secure/codesign.pass \
#   [SVCRESTART_SIGN_TIMESTAMP_URL=http://timestamp.example/] \
#       bash scripts/sign-release.sh [DIST]
# It builds nothing and runs nothing of the build (no set-up, no CMake, no
# tests): the key's path is in its environment alone. The password is read
# from its file, never from a command line or the environment.
#
# The exe and the PowerShell recipe of the unsigned zip are signed; the zip
# is made again around them, with the signed release's paragraph in
# svcrestart.txt, as svcrestart-VERSION-win32-signed.zip (the unsigned zip
# is removed, so that a rebuild's is never taken for it); the signed exe is
# also svcrestart-signed.exe; SHA256SUMS then lists the unsigned exe, the
# signed one, restart-all.cmd and the zip. Without a time stamp, a warning
# says when the signatures stop being valid: the earliest end of any
# certificate in the chain. It fails when the signed exe is larger than the
# README states.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/release_files.sh"

fail() { echo "sign-release: $*" >&2; exit 1; }

dist=$(cd "${1:-$here/dist}" && pwd)
pfx=${SVCRESTART_SIGN_PFX:-}
password_file=${SVCRESTART_SIGN_PASSWORD_FILE:-}
[ -n "$pfx" ] && [ -r "$pfx" ] && [ -n "$password_file" ] && [ -r "$password_file" ] ||
    fail "signing needs SVCRESTART_SIGN_PFX and SVCRESTART_SIGN_PASSWORD_FILE, both readable files"
zips=("$dist"/svcrestart-*-win32.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "$dist holds no unsigned zip of release.sh's, or more than one"
unsigned_zip=${zips[0]}
version=$(basename "$unsigned_zip" -win32.zip)
version=${version#svcrestart-}
limit=$(release_exe_limit signed) || fail "the README states no size for a signed exe"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/entries"
# The entries' times come back as the zip holds them, in UTC.
TZ=UTC unzip -q "$unsigned_zip" -d "$stage/entries"
epoch=$(stat -c %Y "$stage/entries/svcrestart.exe")

timestamp=()
if [ -n "${SVCRESTART_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$SVCRESTART_SIGN_TIMESTAMP_URL")
else
    # Every certificate of the file, the issuers' included: the earliest end.
    expires=$(openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys 2>/dev/null |
        awk '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/cert-" n ".pem") }' dir="$stage" &&
        for cert in "$stage"/cert-*.pem; do
            date -u -d "$(openssl x509 -in "$cert" -noout -enddate | sed 's/^notAfter=//')" +'%s %Y-%m-%d %H:%M:%S UTC'
        done | sort -n | head -1 | cut -d' ' -f2-) || expires=
    echo "sign-release: warning: signed without a time stamp (SVCRESTART_SIGN_TIMESTAMP_URL): the signatures" \
        "stop being valid when the first certificate of the chain expires, ${expires:-on a date that could not be read}" >&2
fi
for entry in "${RELEASE_SIGNED_ENTRIES[@]}"; do
    if ! osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n svcrestart \
            "${timestamp[@]}" -in "$stage/entries/$entry" -out "$stage/$entry" >"$stage/sign.log" 2>&1; then
        cat "$stage/sign.log" >&2
        fail "signing $entry failed"
    fi
    mv "$stage/$entry" "$stage/entries/$entry"
done
size=$(stat -c %s "$stage/entries/svcrestart.exe")
[ "$size" -le "$limit" ] ||
    fail "the signed exe has $size bytes, more than the README's $((limit / 1024)) KiB (a longer chain, or a time stamp?)"
release_text_signed <"$stage/entries/svcrestart.txt" >"$stage/svcrestart.txt" || fail "svcrestart.txt: not release.sh's"
mv "$stage/svcrestart.txt" "$stage/entries/svcrestart.txt"

zip_name=$(release_zip_name "$version" signed)
rm -f "$dist/$zip_name"
release_make_zip "$stage/entries" "$dist/$zip_name" "$epoch"
cp "$stage/entries/svcrestart.exe" "$dist/svcrestart-signed.exe"
rm "$unsigned_zip"
release_write_sums "$dist" "$zip_name" signed
