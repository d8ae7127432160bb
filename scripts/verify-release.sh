#!/bin/bash
# Checks a release against its source, in one command:
#   scripts/verify-release.sh DIR
# DIR holds the release's zip, its SHA256SUMS and, for a signed release,
# svcrestart-signed.exe. The commit that the zip's svcrestart.txt names is
# rebuilt with its own scripts/release.sh in a temporary clone of this
# checkout, which stays as it is. Every toolchain package whose installed
# version differs from the one the release names is named, and each file is
# compared with the rebuild's: one line each, MATCH or DIFFERS. A signed
# file (the exe, the PowerShell recipe, svcrestart-signed.exe) is compared
# without its signature. Exit code 0 when everything matches, 1 on any
# difference, 2 when the release cannot be checked.
#
# Like any build here, it runs scripts/setup.sh first, which installs
# packages and changes the machine (README, For developers): run it on a
# throwaway machine or in a container.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

cannot() { echo "verify-release: $*" >&2; exit 2; }

[ $# -eq 1 ] && [ -d "$1" ] || cannot "usage: verify-release.sh DIR (the folder of the release's files)"
dir=$(cd "$1" && pwd)
zips=("$dir"/svcrestart-*-win32*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || cannot "$dir holds no zip, or more than one: ${zips[*]}"
zip=${zips[0]}
signed=false
case "$zip" in *-signed.zip) signed=true ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/release" "$work/rebuilt-zip"
unzip -q "$zip" -d "$work/release" || cannot "$zip cannot be unpacked"
[ -f "$work/release/svcrestart.txt" ] || cannot "$zip holds no svcrestart.txt"
text=$(tr -d '\r' <"$work/release/svcrestart.txt")
commit=$(sed -n 's/^ *svcrestart .*, built from commit \([0-9a-f]\{40\}\)$/\1/p' <<<"$text")
[ -n "$commit" ] || cannot "svcrestart.txt names no commit"
git -C "$here" cat-file -e "$commit^{commit}" 2>/dev/null || cannot "commit $commit is not in $here"
echo "release: $(basename "$zip"), commit $commit"

# The toolchain the release names, against the one installed here.
while read -r package version; do
    installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "not installed")
    if [ "$installed" != "$version" ]; then
        echo "toolchain: $package is $installed here, the release was built with $version"
    fi
done < <(sed -n '/with these Debian packages:/,/A rebuild of this commit/{/^    [a-z0-9][^ ]* [^ ]*$/p}' <<<"$text")

git clone -q --no-checkout "$here" "$work/source"
git -C "$work/source" checkout -q "$commit"
if ! (cd "$work/source" && SVCRESTART_DIST="$work/rebuilt" bash scripts/release.sh) >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    cannot "the rebuild of $commit failed"
fi
rebuilt_zips=("$work"/rebuilt/svcrestart-*-win32.zip)
unzip -q "${rebuilt_zips[0]}" -d "$work/rebuilt-zip"

differs=0
# Prints MATCH or DIFFERS for a file of the release against the rebuild's;
# a signed one without its signature.
compare() {
    local name=$1 theirs=$2 ours=$3 unsigned_copy
    if [ "${4:-}" = signed ]; then
        unsigned_copy="$work/unsigned-$(basename "$name" | tr ' ' _)"
        if ! osslsigncode remove-signature -in "$theirs" -out "$unsigned_copy" >/dev/null 2>&1; then
            echo "DIFFERS  $name (it carries no signature that can be removed)"
            differs=1
            return
        fi
        theirs=$unsigned_copy
        name="$name (without its signature)"
    fi
    if [ -f "$theirs" ] && cmp -s "$theirs" "$ours"; then
        echo "MATCH    $name"
    else
        echo "DIFFERS  $name"
        differs=1
    fi
}

for entry in svcrestart.exe svcrestart.txt LICENSE restart-all.cmd restart-all.ps1 restart.yml; do
    how=
    if $signed && { [ "$entry" = svcrestart.exe ] || [ "$entry" = restart-all.ps1 ]; }; then
        how=signed
    fi
    if [ "$entry" = svcrestart.txt ] && $signed; then
        # The paragraph that names the signature is the signed release's own.
        for copy in release rebuilt-zip; do
            sed '/svcrestart.exe in this zip is/,/The zip.s own SHA-256/{/The zip.s own SHA-256/!d}' \
                "$work/$copy/$entry" >"$work/$copy.txt"
        done
        compare "$(basename "$zip"): $entry (but for its signature's paragraph)" "$work/release.txt" \
            "$work/rebuilt-zip.txt"
    else
        compare "$(basename "$zip"): $entry" "$work/release/$entry" "$work/rebuilt-zip/$entry" $how
    fi
done
if $signed; then
    if [ -f "$dir/svcrestart-signed.exe" ]; then
        compare svcrestart-signed.exe "$dir/svcrestart-signed.exe" "$work/rebuilt/svcrestart.exe" signed
    fi
else
    compare "$(basename "$zip")" "$zip" "${rebuilt_zips[0]}"
fi
# What SHA256SUMS says of the files that a rebuild makes.
if [ -f "$dir/SHA256SUMS" ]; then
    if (cd "$work/rebuilt" && sha256sum -c --ignore-missing --quiet "$dir/SHA256SUMS") >/dev/null 2>&1; then
        echo "MATCH    SHA256SUMS (its lines for the files a rebuild makes)"
    else
        echo "DIFFERS  SHA256SUMS (its lines for the files a rebuild makes)"
        differs=1
    fi
fi
exit $differs
