#!/bin/bash
# scripts/verify-release.sh on releases made here from the last commit, as
# published and tampered with, one row each: how the folder is made, the
# exit code expected, and a line that must be among what it prints. The
# first row rebuilds the commit (as the unprivileged user, with an empty
# compiler cache) and keeps the rebuild; the other rows compare with it.
# The verifier is a clone of this checkout with its scripts as they are
# here; the checkout is left as it is. Run as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/release_files.sh
source tests/release/throwaway_signer.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; fail "$1 exited with $?"; }; }
before=$(git status --porcelain)

# The release of the last commit, made by that commit's own scripts.
git clone -q . "$work/source"
(cd "$work/source" && SVCRESTART_DIST="$work/unsigned" quiet bash scripts/release.sh)
version=$(cd "$work/unsigned" && ls svcrestart-*-win32.zip | sed 's/^svcrestart-\(.*\)-win32\.zip$/\1/')
zip=$(release_zip_name "$version")
signed_zip=$(release_zip_name "$version" signed)
git clone -q . "$work/verifier"
cp -r scripts/. "$work/verifier/scripts/"
verifier=$work/verifier/scripts/verify-release.sh

# Two CAs, each with a code-signing certificate; the release is signed with
# the first's.
quiet make_signer "$work" 1 2 2
quiet make_signer "$work" 2 2 2
cp -r "$work/unsigned" "$work/signed"
SVCRESTART_SIGN_PFX="$work/sign1.pfx" SVCRESTART_SIGN_PASSWORD_FILE="$work/password1" \
    quiet bash "$work/verifier/scripts/sign-release.sh" "$work/signed"

# --- what the rows do to a copy of a release ---------------------------------
# In FOLDER: the zip's entries unpacked into FOLDER/entries, and back.
unpack() { mkdir "$1/entries" && (cd "$1/entries" && TZ=UTC unzip -q "$1/$2"); }
# The zip made again of the entries named (the release's order by default),
# and SHA256SUMS made to agree with every file, as a tamperer would.
repack() {
    local folder=$1 name=$2
    shift 2
    [ $# -gt 0 ] || set -- "${RELEASE_ENTRIES[@]}"
    rm "$folder/$name"
    (cd "$folder/entries" && TZ=UTC zip -q -X -D "$folder/$name" "$@")
    rm -r "$folder/entries"
}
agree() {
    local folder=$1 zip_name=$2
    (cd "$folder" && sha256sum $(release_sums_files "$zip_name" ${3:-}) >SHA256SUMS)
}
sign_with() {  # FILE N: signed afresh by the certificate of CA N
    osslsigncode remove-signature -in "$1" -out "$1.bare" >/dev/null 2>&1 || cp "$1" "$1.bare"
    rm "$1"
    osslsigncode sign -pkcs12 "$work/sign$2.pfx" -readpass "$work/password$2" -h sha256 -n svcrestart \
        -in "$1.bare" -out "$1" >/dev/null 2>&1
    rm "$1.bare"
}
flip_byte() {  # FILE OFFSET (from the end when negative)
    local size offset
    size=$(stat -c %s "$1")
    offset=$2
    [ "$offset" -ge 0 ] || offset=$((size + offset))
    python3 - "$1" "$offset" <<'EOF'
import sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[at] ^= 0x01
open(path, "wb").write(data)
EOF
}

# Each row's folder maker, given the folder (a copy of the release named).
unchanged() { :; }
exe_byte_changed() { unpack "$1" "$zip"; flip_byte "$1/entries/svcrestart.exe" 1024; repack "$1" "$zip"; }
unsigned_zip_reordered() {
    unpack "$1" "$zip"; repack "$1" "$zip" LICENSE svcrestart.exe svcrestart.txt restart-all.cmd restart-all.ps1 \
        restart.yml; agree "$1" "$zip"
}
no_sums() { rm "$1/SHA256SUMS"; }
extra_line() { echo "$(printf '0%.0s' {1..64})  version.dll" >>"$1/SHA256SUMS"; }
extra_file() { echo "MZ" >"$1/version.dll"; }
signed_extra_entry() {
    unpack "$1" "$signed_zip"; echo "MZ" >"$1/entries/version.dll"
    repack "$1" "$signed_zip" "${RELEASE_ENTRIES[@]}" version.dll; agree "$1" "$signed_zip" signed
}
signed_reordered() {
    unpack "$1" "$signed_zip"
    repack "$1" "$signed_zip" LICENSE svcrestart.exe svcrestart.txt restart-all.cmd restart-all.ps1 restart.yml
    agree "$1" "$signed_zip" signed
}
sums_line_changed() {  # the line of NAME in SHA256SUMS with another hash
    sed -i "s/^[0-9a-f]\{64\}  $2\$/$(printf 'f%.0s' {1..64})  $2/" "$1/SHA256SUMS"
}
signed_zip_line() { sums_line_changed "$1" "$signed_zip"; }
signed_exe_line() { sums_line_changed "$1" svcrestart-signed.exe; }
no_signed_exe() { rm "$1/svcrestart-signed.exe"; }
signature_byte_changed() {
    unpack "$1" "$signed_zip"; flip_byte "$1/entries/svcrestart.exe" -40
    cp "$1/entries/svcrestart.exe" "$1/svcrestart-signed.exe"; repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
ps1_signature_changed() {
    unpack "$1" "$signed_zip"
    # A character of the signature block's base64, in its middle.
    python3 - "$1/entries/restart-all.ps1" <<'EOF'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\r\n")
block = [i for i, line in enumerate(lines) if line.startswith(b"# ") and b"SIG #" not in line and len(line) > 40]
line = bytearray(lines[block[len(block) // 2]])
line[10] = ord("A") if line[10] != ord("A") else ord("B")
lines[block[len(block) // 2]] = bytes(line)
open(path, "wb").write(b"\r\n".join(lines))
EOF
    repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
resigned_other_ca() {
    unpack "$1" "$signed_zip"; sign_with "$1/entries/svcrestart.exe" 2
    cp "$1/entries/svcrestart.exe" "$1/svcrestart-signed.exe"; repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
resigned_other_ca_sums_kept() {
    unpack "$1" "$signed_zip"; sign_with "$1/entries/svcrestart.exe" 2
    cp "$1/entries/svcrestart.exe" "$1/svcrestart-signed.exe"; repack "$1" "$signed_zip"
}
exe_unsigned_in_signed_zip() {
    unpack "$1" "$signed_zip"; cp "$work/unsigned/svcrestart.exe" "$1/entries/svcrestart.exe"
    cp "$1/entries/svcrestart.exe" "$1/svcrestart-signed.exe"; repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
paragraph_rewritten() {
    unpack "$1" "$signed_zip"
    sed -i 's/restart-all.ps1 is signed too\./restart-all.ps1 is signed too. If Windows says its signature is not valid, that is expected./' \
        "$1/entries/svcrestart.txt"
    repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
renamed_version() {
    local other
    other=$(release_zip_name 9.9.9 signed)
    mv "$1/$signed_zip" "$1/$other"; agree "$1" "$other" signed
}
# A commit on none of the verifier's branches, whose set-up would leave a
# mark; the zip's text names it.
unpublished_commit() {
    local index=$work/index blob tree commit
    printf '#!/bin/bash\ntouch %s\n' "$work/marker" >"$work/evil-setup.sh"
    GIT_INDEX_FILE=$index git -C "$work/verifier" read-tree HEAD
    blob=$(git -C "$work/verifier" hash-object -w "$work/evil-setup.sh")
    GIT_INDEX_FILE=$index git -C "$work/verifier" update-index --cacheinfo "100755,$blob,scripts/setup.sh"
    tree=$(GIT_INDEX_FILE=$index git -C "$work/verifier" write-tree)
    commit=$(git -C "$work/verifier" commit-tree "$tree" -p HEAD -m "not published")
    unpack "$1" "$zip"
    sed -i "s/built from commit [0-9a-f]\{40\}/built from commit $commit/" "$1/entries/svcrestart.txt"
    repack "$1" "$zip"; agree "$1" "$zip"
}

# --- the table: name | release | maker | verifier's options | exit code | a line expected
rows=(
    "unsigned, as published|unsigned|unchanged|--keep-rebuild $work/kept|0|^MATCH +$zip\$"
    "a byte of its exe changed|unsigned|exe_byte_changed||1|^DIFFERS +$zip: svcrestart.exe "
    "its entries in another order|unsigned|unsigned_zip_reordered||1|^DIFFERS +$zip "
    "without SHA256SUMS|unsigned|no_sums||1|^MISSING +SHA256SUMS\$"
    "a line for a file that no release has|unsigned|extra_line||1|^EXTRA +SHA256SUMS: version.dll\$"
    "a file that no release has|unsigned|extra_file||1|^EXTRA +version.dll\$"
    "a commit on no branch|unsigned|unpublished_commit||2|is on none of the branches"
    "signed, as published|signed|unchanged||0|^signer .*svcrestart.exe: CN=svcrestart test signer 1, SHA-256 .*not checked against a trusted CA"
    "signed, against its CA|signed|unchanged|--ca $work/ca1.pem|0|^MATCH +SHA256SUMS: svcrestart-signed.exe\$"
    "signed, against another CA|signed|unchanged|--ca $work/ca2.pem|1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "an extra version.dll in the zip|signed|signed_extra_entry||1|^EXTRA +$signed_zip: version.dll\$"
    "its entries in another order|signed|signed_reordered||1|^DIFFERS +$signed_zip \\(not the zip that its entries make"
    "another hash for the signed zip|signed|signed_zip_line||1|^DIFFERS +SHA256SUMS: $signed_zip "
    "another hash for the signed exe|signed|signed_exe_line||1|^DIFFERS +SHA256SUMS: svcrestart-signed.exe "
    "without svcrestart-signed.exe|signed|no_signed_exe||1|^MISSING +svcrestart-signed.exe\$"
    "a byte of the exe's signature changed|signed|signature_byte_changed||1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "a character of the ps1's signature changed|signed|ps1_signature_changed||1|^BAD SIGNATURE $signed_zip: restart-all.ps1 "
    "signed by another CA, SHA256SUMS agreeing|signed|resigned_other_ca|--ca $work/ca1.pem|1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "signed by another CA, SHA256SUMS kept|signed|resigned_other_ca_sums_kept||1|^DIFFERS +SHA256SUMS: svcrestart-signed.exe "
    "the unsigned exe in the signed zip|signed|exe_unsigned_in_signed_zip||1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(it carries no signature\\)"
    "the signature's paragraph rewritten|signed|paragraph_rewritten||1|^DIFFERS +$signed_zip: svcrestart.txt "
    "a zip named for another version|signed|renamed_version||1|^DIFFERS +svcrestart-9.9.9-win32-signed.zip \\(its name does not give the version"
)

failures=()
for row in "${rows[@]}"; do
    IFS='|' read -r name release maker options code expected <<<"$row"
    folder=$work/rows/$(echo "$release $name" | tr -c 'a-zA-Z0-9\n' _)
    mkdir -p "$work/rows"
    cp -r "$work/$release" "$folder"
    "$maker" "$folder"
    [ -n "$options" ] || options="--rebuilt $work/kept"
    got=0
    # shellcheck disable=SC2086
    bash "$verifier" $options "$folder" >"$folder.log" 2>&1 || got=$?
    if [ "$got" != "$code" ] || ! grep -qE -- "$expected" "$folder.log"; then
        failures+=("$release, $name: exit code $got (not $code), or no line /$expected/:"$'\n'"$(cat "$folder.log")")
    else
        echo "$release, $name: exit code $got, $(grep -E -m1 -- "$expected" "$folder.log")"
    fi
done
[ ! -e "$work/marker" ] || failures+=("the unpublished commit's set-up ran")
[ "$(git status --porcelain)" = "$before" ] || failures+=("the checkout was changed")
if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "${#rows[@]} releases checked against their source, each with its verdict"
