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
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa.key" -out "$work/tsa.pem" -days 2 \
    -subj "/CN=svcrestart test TSA" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=critical,timeStamping"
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
sign_with() {  # FILE N [OPTION ...]: signed afresh by the certificate of CA N, with more options of the signing
    osslsigncode remove-signature -in "$1" -out "$1.bare" >/dev/null 2>&1 || cp "$1" "$1.bare"
    rm "$1"
    osslsigncode sign -pkcs12 "$work/sign$2.pfx" -readpass "$work/password$2" -h sha256 -n svcrestart "${@:3}" \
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
ps1_line_after_signature() {
    unpack "$1" "$signed_zip"
    printf 'Write-Host "not signed"\r\n' >>"$1/entries/restart-all.ps1"
    repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
ps1_line_inside_signature() {
    unpack "$1" "$signed_zip"
    sed -i 's/^# SIG # Begin signature block\r$/&\nWrite-Host "not signed"\r/' "$1/entries/restart-all.ps1"
    repack "$1" "$signed_zip"; agree "$1" "$signed_zip" signed
}
# The signed exe, changed by COMMAND ... (with IN and OUT for its files), in
# the zip and beside it.
exe_signature_made() {
    local folder=$1
    shift
    unpack "$folder" "$signed_zip"
    mv "$folder/entries/svcrestart.exe" "$folder/in.exe"
    "$@" "$folder/in.exe" "$folder/entries/svcrestart.exe" >/dev/null 2>&1
    rm "$folder/in.exe"
    cp "$folder/entries/svcrestart.exe" "$folder/svcrestart-signed.exe"
    repack "$folder" "$signed_zip"; agree "$folder" "$signed_zip" signed
}
add_blob() { osslsigncode add -addUnauthenticatedBlob -in "$1" -out "$2"; }
unauthenticated_blob() { exe_signature_made "$1" add_blob; }
nest_other_ca() {
    osslsigncode sign -nest -pkcs12 "$work/sign2.pfx" -readpass "$work/password2" -h sha256 -in "$1" -out "$2"
}
nested_other_ca() { exe_signature_made "$1" nest_other_ca; }
# Signed afresh by CA 1's signer, with a copy of that signer's certificate
# whose last bytes (of its signature) are changed among the certificates.
sign_with_bad_copy() {
    openssl x509 -in "$work/sign1.pem" -outform DER -out "$work/copy.der"
    flip_byte "$work/copy.der" -10
    openssl x509 -inform DER -in "$work/copy.der" -out "$work/copy.pem"
    cp "$1" "$2"
    sign_with "$2" 1 -ac "$work/copy.pem"
}
certificate_copy_changed() { exe_signature_made "$1" sign_with_bad_copy; }
# 16 bytes more in the certificate table, its size and the checksum mended.
pad_table() {
    python3 - "$1" "$2" <<'EOF_PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
directory = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112) + 4 * 8
offset, size = struct.unpack_from("<II", data, directory)
data += bytes(16)
struct.pack_into("<I", data, directory + 4, size + 16)
struct.pack_into("<I", data, optional + 64, 0)
total = 0
for (word,) in struct.iter_unpack("<H", data + bytes(len(data) % 2)):
    total = (total & 0xFFFF) + (total >> 16) + word
total = (total & 0xFFFF) + (total >> 16)
struct.pack_into("<I", data, optional + 64, ((total + (total >> 16)) & 0xFFFF) + len(data))
open(sys.argv[2], "wb").write(data)
EOF_PY
}
table_padded() { exe_signature_made "$1" pad_table; }
# Signed afresh by CA 1's signer with an RFC 3161 time stamp, made by
# osslsigncode itself with a throwaway time-stamping authority, and the zip
# made again as sign-release.sh makes it: a release that must pass.
time_stamped() {
    local folder=$1 epoch
    unpack "$folder" "$signed_zip"
    epoch=$(stat -c %Y "$folder/entries/svcrestart.exe")
    sign_with "$folder/entries/svcrestart.exe" 1 -TSA-certs "$work/tsa.pem" -TSA-key "$work/tsa.key"
    osslsigncode verify -CAfile "$work/ca1.pem" -TSA-CAfile "$work/tsa.pem" -in "$folder/entries/svcrestart.exe" |
        grep -q "^Timestamp Server Signature verification: ok"
    cp "$folder/entries/svcrestart.exe" "$folder/svcrestart-signed.exe"
    rm "$folder/$signed_zip"
    release_make_zip "$folder/entries" "$folder/$signed_zip" "$epoch"
    rm -r "$folder/entries"
    agree "$folder" "$signed_zip" signed
}
# SHA256SUMS: a last line, without its line end, for restart-all.cmd again.
sums_last_line_unended() { printf '%s  restart-all.cmd' "$(printf 'f%.0s' {1..64})" >>"$1/SHA256SUMS"; }
sums_binary_marker() { sed -i 's/^\([0-9a-f]\{64\}\)  svcrestart.exe$/\1 *svcrestart.exe/' "$1/SHA256SUMS"; }
dot_entry() { echo "MZ" >"$1/..hidden"; }
cmd_a_folder() { rm "$1/restart-all.cmd"; mkdir "$1/restart-all.cmd"; cp "$1/svcrestart.exe" "$1/restart-all.cmd/"; }
zip_entry_twice() {
    python3 - "$1/$zip" <<'EOF_PY'
import sys, warnings, zipfile
warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1], "a") as z:
    z.writestr("restart-all.ps1", "Write-Host 'the second restart-all.ps1'\r\n")
EOF_PY
    agree "$1" "$zip"
}
# A commit on a branch of the verifier whose release.sh leaves a process
# behind, a daemon of its own session, and fails.
leaves_process() {
    local index=$work/index-left blob tree commit
    printf '#!/bin/bash
setsid bash -c "exec -a svcrestart-left-behind sleep 600" </dev/null >/dev/null 2>&1 &
exit 1
' \
        >"$work/left-release.sh"
    GIT_INDEX_FILE=$index git -C "$work/verifier" read-tree HEAD
    blob=$(git -C "$work/verifier" hash-object -w "$work/left-release.sh")
    GIT_INDEX_FILE=$index git -C "$work/verifier" update-index --cacheinfo "100755,$blob,scripts/release.sh"
    tree=$(GIT_INDEX_FILE=$index git -C "$work/verifier" write-tree)
    commit=$(git -C "$work/verifier" commit-tree "$tree" -p HEAD -m "leaves a process")
    git -C "$work/verifier" branch -q leaves-process "$commit"
    unpack "$1" "$zip"
    sed -i "s/built from commit [0-9a-f]\{40\}/built from commit $commit/" "$1/entries/svcrestart.txt"
    repack "$1" "$zip"; agree "$1" "$zip"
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
# Every row compares with the first row's rebuild ($kept), but the one whose
# commit is another, which rebuilds its own.
kept="--rebuilt $work/kept"
rows=(
    "unsigned, as published|unsigned|unchanged|--keep-rebuild $work/kept|0|^MATCH +$zip\$"
    "a byte of its exe changed|unsigned|exe_byte_changed|$kept|1|^DIFFERS +$zip: svcrestart.exe "
    "its entries in another order|unsigned|unsigned_zip_reordered|$kept|1|^DIFFERS +$zip "
    "without SHA256SUMS|unsigned|no_sums|$kept|1|^MISSING +SHA256SUMS\$"
    "a line for a file that no release has|unsigned|extra_line|$kept|1|^EXTRA +SHA256SUMS: version.dll\$"
    "a file that no release has|unsigned|extra_file|$kept|1|^EXTRA +version.dll\$"
    "a commit on no branch|unsigned|unpublished_commit|$kept|2|is on none of the branches"
    "signed, as published|signed|unchanged|$kept|3|^signer .*svcrestart.exe: CN=svcrestart test signer 1, SHA-256 .*not checked against a trusted CA"
    "signed, against its CA|signed|unchanged|--ca $work/ca1.pem $kept|0|^MATCH +SHA256SUMS: svcrestart-signed.exe\$"
    "signed, against another CA|signed|unchanged|--ca $work/ca2.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "an extra version.dll in the zip|signed|signed_extra_entry|$kept|1|^EXTRA +$signed_zip: version.dll\$"
    "its entries in another order|signed|signed_reordered|$kept|1|^DIFFERS +$signed_zip \\(not the zip that its entries make"
    "another hash for the signed zip|signed|signed_zip_line|$kept|1|^DIFFERS +SHA256SUMS: $signed_zip "
    "another hash for the signed exe|signed|signed_exe_line|$kept|1|^DIFFERS +SHA256SUMS: svcrestart-signed.exe "
    "without svcrestart-signed.exe|signed|no_signed_exe|$kept|1|^MISSING +svcrestart-signed.exe\$"
    "a byte of the exe's signature changed|signed|signature_byte_changed|$kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "a character of the ps1's signature changed|signed|ps1_signature_changed|$kept|1|^BAD SIGNATURE $signed_zip: restart-all.ps1 "
    "signed by another CA, SHA256SUMS agreeing|signed|resigned_other_ca|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe "
    "signed by another CA, SHA256SUMS kept|signed|resigned_other_ca_sums_kept|$kept|1|^DIFFERS +SHA256SUMS: svcrestart-signed.exe "
    "the unsigned exe in the signed zip|signed|exe_unsigned_in_signed_zip|$kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(it carries no signature\\)"
    "the signature's paragraph rewritten|signed|paragraph_rewritten|$kept|1|^DIFFERS +$signed_zip: svcrestart.txt "
    "a zip named for another version|signed|renamed_version|$kept|1|^DIFFERS +svcrestart-9.9.9-win32-signed.zip \\(its name does not give the version"
    "a line of PowerShell after the ps1's signature|signed|ps1_line_after_signature|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: restart-all.ps1 \\(bytes that its signature does not cover"
    "a line of PowerShell inside the ps1's signature|signed|ps1_line_inside_signature|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: restart-all.ps1 "
    "an unauthenticated attribute in the exe's signature|signed|unauthenticated_blob|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(the signature carries an unauthenticated attribute [0-9.]+ of 10[0-9][0-9] bytes"
    "bytes in the certificate table beyond the signature|signed|table_padded|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(its certificate table holds [0-9]+ bytes beside"
    "a changed copy of a certificate in the signature|signed|certificate_copy_changed|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(a certificate in it, CN=svcrestart test signer 1, does not chain to ca1.pem"
    "with a time stamp, against its CA|signed|time_stamped|--ca $work/ca1.pem $kept|0|^MATCH +$signed_zip: svcrestart.exe \\(without its signature\\)\$"
    "a nested signature by another CA|signed|nested_other_ca|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(a certificate in it, CN=svcrestart test (signer|CA) 2, does not chain"
    "a last line without its line end|unsigned|sums_last_line_unended|$kept|1|^DIFFERS +SHA256SUMS: restart-all.cmd \\(listed twice\\)"
    "a line with the binary marker|unsigned|sums_binary_marker|$kept|1|^DIFFERS +SHA256SUMS \\(a line with the binary marker \\*"
    "an object named ..hidden|unsigned|dot_entry|$kept|1|^EXTRA +\\.\\.hidden\$"
    "a folder for restart-all.cmd|unsigned|cmd_a_folder|$kept|1|^DIFFERS +restart-all.cmd \\(a folder, not a file\\)"
    "an entry twice in the zip|unsigned|zip_entry_twice|$kept|1|^DIFFERS +$zip: restart-all.ps1 \\(in the zip more than once\\)"
    "a rebuild that leaves a process|unsigned|leaves_process|--ca $work/ca1.pem|2|the rebuild of [0-9a-f]+ failed"
)

# A pipe that never ends: its writer holds it open (read and write, so
# that opening it never waits) until the rows are done, or the test ends.
mkfifo "$work/never"
sleep infinity <>"$work/never" &
never=$!
trap 'kill "$never" 2>/dev/null || true; rm -rf "$work"' EXIT
# Each row's folder, made one after another (some makers add commits to the
# verifier's clone); then the first row, which rebuilds; then the others, as
# many at a time as there are cores, each in its folder.
folder_of() { echo "$work/rows/$(echo "$1" | tr -c 'a-zA-Z0-9\n' _)"; }
mkdir "$work/rows"
# A maker that fails ends the test (set -e) with a line that names it.
set -E
trap 'echo "FAILED: the folder of \"$release, $name\" was not made: $maker, at line $LINENO" >&2' ERR
for row in "${rows[@]}"; do
    IFS='|' read -r name release maker _ <<<"$row"
    folder=$(folder_of "$release $name")
    cp -r "$work/$release" "$folder"
    "$maker" "$folder"
done
trap - ERR
verify_row() {
    local name release maker options code expected folder got=0
    IFS='|' read -r name release maker options code expected <<<"$1"
    folder=$(folder_of "$release $name")
    # Its standard input is a pipe that never ends: a question would wait.
    # shellcheck disable=SC2086
    timeout 300 bash "$verifier" $options "$folder" <"$work/never" >"$folder.log" 2>&1 || got=$?
    echo "$got" >"$folder.code"
}
verify_row "${rows[0]}"
for row in "${rows[@]:1}"; do
    verify_row "$row" &
    # The never-ending writer is a job too.
    while [ "$(jobs -rp | wc -l)" -gt "$(nproc)" ]; do wait -n || true; done
done
while [ "$(jobs -rp | wc -l)" -gt 1 ]; do wait -n || true; done
failures=()
for row in "${rows[@]}"; do
    IFS='|' read -r name release maker options code expected <<<"$row"
    folder=$(folder_of "$release $name")
    got=$(cat "$folder.code")
    if [ "$got" != "$code" ] || ! grep -qE -- "$expected" "$folder.log"; then
        failures+=("$release, $name: exit code $got (not $code), or no line /$expected/:"$'\n'"$(cat "$folder.log")")
    else
        echo "$release, $name: exit code $got, $(grep -E -m1 -- "$expected" "$folder.log")"
    fi
done
kill "$never" 2>/dev/null || true
[ ! -e "$work/marker" ] || failures+=("the unpublished commit's set-up ran")
! pgrep -f svcrestart-left-behind >/dev/null || failures+=("the rebuild left a process running: $(pgrep -af svcrestart-left-behind)")
[ "$(git status --porcelain)" = "$before" ] || failures+=("the checkout was changed")
if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "${#rows[@]} releases checked against their source, each with its verdict"
