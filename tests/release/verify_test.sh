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
# A certificate CN=svcrestart test NAME, issued by ISSUER (the stem of a
# .pem and a .key in the test's folder) with the extensions given, as
# STEM.pem and STEM.key; and STEM.pfx of it with the certificates CHAIN
# after it, whose password is in passwordSTEM, for sign_with.
issue() {
    local stem=$1 name=$2 issuer=$3
    shift 3
    openssl req -newkey rsa:2048 -nodes -keyout "$work/$stem.key" -out "$work/$stem.csr" -subj "/CN=svcrestart test $name" &&
        printf '%s\n' "$@" >"$work/$stem.ext" &&
        openssl x509 -req -in "$work/$stem.csr" -CA "$work/$issuer.pem" -CAkey "$work/$issuer.key" -CAcreateserial \
            -out "$work/$stem.pem" -days 2 -extfile "$work/$stem.ext"
}
bundle() {
    local stem=$1
    shift
    head -c 24 /dev/urandom | base64 >"$work/password${stem#sign}"
    cat "$@" >"$work/$stem.chain"
    openssl pkcs12 -export -inkey "$work/$stem.key" -in "$work/$stem.pem" -certfile "$work/$stem.chain" \
        -out "$work/$stem.pfx" -passout "file:$work/password${stem#sign}"
}
code_signing=("basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning")
# Another signer of CA 1, and one under an intermediate of CA 1's that
# allows TLS servers only.
quiet issue sign-other "signer 1 other" ca1 "${code_signing[@]}"
quiet bundle sign-other "$work/ca1.pem"
quiet issue tls-ca "TLS CA" ca1 "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign" \
    "extendedKeyUsage=serverAuth"
quiet issue sign-tls "signer under the TLS CA" tls-ca "${code_signing[@]}"
quiet bundle sign-tls "$work/tls-ca.pem" "$work/ca1.pem"
# A time-stamping authority that no one trusts, and a file of two CAs.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa-other.key" -out "$work/tsa-other.pem" -days 2 \
    -subj "/CN=svcrestart test other TSA" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=critical,timeStamping"
cat "$work/ca1.pem" "$work/ca2.pem" >"$work/two-cas.pem"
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
        restart-step.ps1 restart.yml; agree "$1" "$zip"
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
    repack "$1" "$signed_zip" LICENSE svcrestart.exe svcrestart.txt restart-all.cmd restart-all.ps1 restart-step.ps1 \
        restart.yml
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
    sed -i 's/restart-step.ps1 are signed too\./restart-step.ps1 are signed too. If Windows says its signature is not valid, that is expected./' \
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
# The zip made again of FOLDER/entries as sign-release.sh makes it, with the
# times they were unpacked with: only what was changed differs.
remake() {
    local epoch
    epoch=$(stat -c %Y "$1/entries/LICENSE")
    rm "$1/$2"
    release_make_zip "$1/entries" "$1/$2" "$epoch"
    rm -r "$1/entries"
}
# The signed exe, changed by COMMAND ... (with IN and OUT for its files), in
# the zip and beside it, the zip made as sign-release.sh makes it.
exe_signature_made() {
    local folder=$1
    shift
    unpack "$folder" "$signed_zip"
    mv "$folder/entries/svcrestart.exe" "$folder/in.exe"
    "$@" "$folder/in.exe" "$folder/entries/svcrestart.exe" >/dev/null 2>&1
    rm "$folder/in.exe"
    cp "$folder/entries/svcrestart.exe" "$folder/svcrestart-signed.exe"
    remake "$folder" "$signed_zip"; agree "$folder" "$signed_zip" signed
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
# A signed exe changed by craft_signature.py MODE (with IN, OUT and more).
craft() { local mode=$1; shift; python3 tests/release/craft_signature.py "$mode" "$@"; }
# 16 bytes more in the certificate table, its size and the checksum mended.
pad_table() { craft pad "$1" "$2" 16; }
table_padded() { exe_signature_made "$1" pad_table; }
# IN signed afresh by CA 1's signer with a time stamp of the authority STEM
# (the trusted tsa by default), into OUT.
stamp() { cp "$1" "$2"; sign_with "$2" 1 -TSA-certs "$work/${3:-tsa}.pem" -TSA-key "$work/${3:-tsa}.key"; }
# Signed afresh with an RFC 3161 time stamp, made by osslsigncode itself
# with a throwaway time-stamping authority: a release that must pass.
time_stamped() { exe_signature_made "$1" stamp; }
stamp_other_tsa() { stamp "$1" "$2" tsa-other; }
# The time stamp of another signature (CA 2's signer's, over its own
# signature), in place of this one's.
stamp_grafted() {
    cp "$1" "$work/donor.exe"; sign_with "$work/donor.exe" 2 -TSA-certs "$work/tsa.pem" -TSA-key "$work/tsa.key"
    stamp "$1" "$2.stamped"; craft graft "$2.stamped" "$2" "$work/donor.exe"; rm "$2.stamped"
}
stamp_token_byte() { stamp "$1" "$2.stamped"; craft token-byte "$2.stamped" "$2"; rm "$2.stamped"; }
digest_algorithms_padded() { exe_signature_made "$1" craft digest-algorithms; }
time_stamp_text() { exe_signature_made "$1" craft time-stamp-text; }
time_stamp_grafted() { exe_signature_made "$1" stamp_grafted; }
time_stamp_byte() { exe_signature_made "$1" stamp_token_byte; }
time_stamp_other_tsa() { exe_signature_made "$1" stamp_other_tsa; }
pad_past_limit() { craft pad "$1" "$2" 8192; }
signed_exe_too_large() { exe_signature_made "$1" pad_past_limit; }
# Signed by another signer of CA 1, with the usual signer's certificate
# after its own among the signature's certificates.
sign_spoofed() {
    cp "$1" "$2.other"; sign_with "$2.other" -other
    craft certificate "$2.other" "$2" "$work/sign1.pem"; rm "$2.other"
}
signer_spoofed() { exe_signature_made "$1" sign_spoofed; }
sign_tls() { cp "$1" "$2"; sign_with "$2" -tls; }
under_tls_ca() { exe_signature_made "$1" sign_tls; }
# SHA256SUMS in bytes that release.sh never writes.
sums_nul() { sed -i "s/  $zip\$/  \x00$zip/" "$1/SHA256SUMS"; }
sums_utf16() { iconv -f ASCII -t UTF-16LE "$1/SHA256SUMS" >"$1/sums" && mv "$1/sums" "$1/SHA256SUMS"; }
sums_bom() { { printf '\xef\xbb\xbf'; cat "$1/SHA256SUMS"; } >"$1/sums" && mv "$1/sums" "$1/SHA256SUMS"; }
# The zip with an exe of SIZE zeros (a few kilobytes packed), whose
# directory says DECLARED bytes.
zip_bomb() {
    python3 - "$1/$zip" "$2" "${3:-$2}" <<'EOF_PY'
import struct, sys, zipfile
path, size, declared = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
old = zipfile.ZipFile(path)
with zipfile.ZipFile(path + ".new", "w", zipfile.ZIP_DEFLATED) as new:
    for info in old.infolist():
        new.writestr(info, bytes(size) if info.filename == "svcrestart.exe" else old.read(info), zipfile.ZIP_DEFLATED, 9)
data = bytearray(open(path + ".new", "rb").read())
if declared != size:
    for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        start = data.find(signature + b"", 0)
        while start >= 0:
            name_length = struct.unpack_from("<H", data, start + (26 if at == 22 else 28))[0]
            name = data[start + (30 if at == 22 else 46):][:name_length]
            if name == b"svcrestart.exe":
                struct.pack_into("<I", data, start + at, declared)
            start = data.find(signature, start + 4)
open(path, "wb").write(data)
EOF_PY
    rm -f "$1/$zip.new"
    agree "$1" "$zip"
}
zip_bomb_honest() { zip_bomb "$1" $((16 * 1024 * 1024)); }
zip_bomb_lying() { zip_bomb "$1" $((16 * 1024 * 1024)) 60000; }
sparse_signed_exe() { rm "$1/svcrestart-signed.exe"; truncate -s 1T "$1/svcrestart-signed.exe"; }
encrypted_entry() {
    unpack "$1" "$zip"; rm "$1/$zip"
    (cd "$1/entries" && zip -q -X -D -P secret "$1/$zip" svcrestart.exe && zip -q -X -D "$1/$zip" svcrestart.txt LICENSE \
        restart-all.cmd restart-all.ps1 restart-step.ps1 restart.yml)
    rm -r "$1/entries"; agree "$1" "$zip"
}
# Objects that are not files, where the release's files are.
sums_linked() { printf 'SECRET of root alone\n' >"$work/secret"; chmod 0600 "$work/secret"; rm "$1/SHA256SUMS"; ln -s "$work/secret" "$1/SHA256SUMS"; }
sums_fifo() { rm "$1/SHA256SUMS"; mkfifo "$1/SHA256SUMS"; }
signed_exe_device() { rm "$1/svcrestart-signed.exe"; mknod "$1/svcrestart-signed.exe" c 1 5; }
# A name that, printed raw, would return to the line's start and blank it.
name_with_codes() { echo "MZ" >"$1/version.dll"$'\r\e[2KMATCH    version.dll'; }
# The folder F checked as given with a line end after it (F and a line end
# is another release, whose exe is changed); and as -F from its parent.
with_line_end() { cp -r "$1" "$1"$'\n'; exe_byte_changed "$1"$'\n'; }
with_dash() { cp -r "$1" "$(dirname "$1")/-$(basename "$1")"; }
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
# A commit on a branch of the verifier whose release.sh is a decoy's: it
# waits for another verification's rebuild (the first row's, which runs
# beside it) and tries to reach its folders and processes, says what it
# reached, and fails.
decoy() {
    local index=$work/index-decoy blob tree commit
    cat >"$work/decoy-release.sh" <<'EOF_DECOY'
#!/bin/bash
# Its own verification's folder: the one made by mktemp that holds HOME.
mine=$HOME
while [ "$mine" != / ] && [[ ${mine##*/} != tmp.* ]]; do mine=${mine%/*}; done
parent=${mine%/*}
for _ in $(seq 2400); do
    for other in "$parent"/*/; do
        other=${other%/}
        [ "$other" != "$mine" ] || continue
        # A check's folder while it rebuilds (another session's too, which
        # must be as far out of reach).
        if [ -e "$other/rebuild" ]; then
            echo "decoy: found another verification's rebuild at $other"
            for _ in $(seq 50); do
                for path in "$other" "$other"/rebuild "$other"/rebuild/source "$other"/rebuild/dist "$other"/rebuild/tmp \
                    "$other"/source "$other"/rebuilt "$other"/home "$other"/tmp "$other"/given "$other"/release; do
                    ls "$path" >/dev/null 2>&1 && echo "REACHED: listed $path"
                    touch "$path/decoy-was-here" 2>/dev/null && echo "REACHED: wrote into $path"
                    [ -w "$path/scripts/release.sh" ] && echo "REACHED: could change $path/scripts/release.sh"
                done
                for process in /proc/[0-9]*; do
                    [ "$(readlink "$process/ns/pid" 2>/dev/null)" != "$(readlink /proc/self/ns/pid)" ] || continue
                    kill -0 "${process#/proc/}" 2>/dev/null && echo "REACHED: process ${process#/proc/}"
                done
                sleep 0.1
            done | sort -u
            exit 1
        fi
    done
    sleep 0.1
done
echo "decoy: found no other verification"
exit 1
EOF_DECOY
    GIT_INDEX_FILE=$index git -C "$work/verifier" read-tree HEAD
    blob=$(git -C "$work/verifier" hash-object -w "$work/decoy-release.sh")
    GIT_INDEX_FILE=$index git -C "$work/verifier" update-index --cacheinfo "100755,$blob,scripts/release.sh"
    tree=$(GIT_INDEX_FILE=$index git -C "$work/verifier" write-tree)
    commit=$(git -C "$work/verifier" commit-tree "$tree" -p HEAD -m "a decoy")
    git -C "$work/verifier" branch -q decoy "$commit"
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
#     [| how it runs | a line that must not be printed]
# Every row compares with the first row's rebuild ($kept), but the ones whose
# commit is another, which rebuild their own. How a row runs: beside the first
# row (beside-first), on a terminal (pty), with its memory and file sizes
# bounded (bounded), its folder given with a line end after its name
# (line-end) or as a name that starts with - (dash).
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
    "a changed copy of the signer's certificate in the signature|signed|certificate_copy_changed|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(2 certificates of the signature are the one its signer entry names\\)"
    "with a time stamp, against its CA|signed|time_stamped|--ca $work/ca1.pem --tsa-ca $work/tsa.pem $kept|0|^MATCH +$signed_zip: svcrestart.exe \\(without its signature\\)\$"
    "a nested signature by another CA|signed|nested_other_ca|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(the signature carries an unauthenticated attribute 1.3.6.1.4.1.311.2.4.1 of [0-9]+ bytes, which is not an RFC 3161 time stamp\\)"
    "a last line without its line end|unsigned|sums_last_line_unended|$kept|1|^DIFFERS +SHA256SUMS: restart-all.cmd \\(listed twice\\)"
    "a line with the binary marker|unsigned|sums_binary_marker|$kept|1|^DIFFERS +SHA256SUMS \\(a line with the binary marker \\*"
    "an object named ..hidden|unsigned|dot_entry|$kept|1|^EXTRA +\\.\\.hidden\$"
    "a folder for restart-all.cmd|unsigned|cmd_a_folder|$kept|1|^DIFFERS +restart-all.cmd \\(a folder, not a file\\)"
    "an entry twice in the zip|unsigned|zip_entry_twice|$kept|1|^DIFFERS +$zip: restart-all.ps1 \\(in the zip more than once\\)"
    "a rebuild that leaves a process|unsigned|leaves_process|--ca $work/ca1.pem|2|the rebuild of [0-9a-f]+ failed"
    "a decoy's rebuild beside another check|unsigned|decoy||2|^decoy: found another verification's rebuild at|beside-first|^REACHED"
    "1 KiB more in digestAlgorithms|signed|digest_algorithms_padded|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(the digest algorithms that the signature lists \\([0-9]+ bytes\\) are not its signer's alone"
    "text in a time-stamp attribute|signed|time_stamp_text|--ca $work/ca1.pem --tsa-ca $work/tsa.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(the time stamp of the signature is not"
    "another signature's time stamp|signed|time_stamp_grafted|--ca $work/ca1.pem --tsa-ca $work/tsa.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(its time stamp does not verify against tsa.pem: message imprint mismatch"
    "a byte of the time stamp's signature changed|signed|time_stamp_byte|--ca $work/ca1.pem --tsa-ca $work/tsa.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(its time stamp does not verify against tsa.pem"
    "a time stamp of an untrusted authority|signed|time_stamp_other_tsa|--ca $work/ca1.pem --tsa-ca $work/tsa.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(a certificate of its time stamp, CN=svcrestart test other TSA, does not chain to tsa.pem"
    "a time stamp checked against the system's CAs|signed|time_stamped|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(a certificate of its time stamp, CN=svcrestart test TSA, does not chain to ca1.pem or the system's CAs"
    "a signed exe past its size|signed|signed_exe_too_large|--ca $work/ca1.pem $kept|1|^DIFFERS +svcrestart-signed.exe \\([0-9]+ bytes, more than the 73728"
    "another signer of the CA, the usual one's certificate after its own|signed|signer_spoofed|$kept|3|^signer +$signed_zip: svcrestart.exe: CN=svcrestart test signer 1 other, SHA-256 ||^signer +$signed_zip: svcrestart.exe: CN=svcrestart test signer 1,"
    "a signer under a CA for TLS servers|signed|under_tls_ca|--ca $work/ca1.pem $kept|1|^BAD SIGNATURE $signed_zip: svcrestart.exe \\(a certificate in it, CN=svcrestart test TLS CA, does not allow code signing"
    "--ca of two certificates|signed|unchanged|--ca $work/two-cas.pem $kept|2|two-cas.pem holds 2 PEM blocks: give one certificate"
    "a NUL in the zip's line|unsigned|sums_nul|$kept|1|^DIFFERS +SHA256SUMS \\(it holds a NUL byte"
    "SHA256SUMS in UTF-16 without a byte order mark|unsigned|sums_utf16|$kept|1|^DIFFERS +SHA256SUMS \\(it holds a NUL byte"
    "SHA256SUMS with a byte order mark|unsigned|sums_bom|$kept|1|^DIFFERS +SHA256SUMS \\(it begins with a byte order mark"
    "an exe that inflates to 16 MiB|unsigned|zip_bomb_honest|$kept|1|^DIFFERS +$zip: svcrestart.exe \\(16777216 bytes, more than the 65536|bounded"
    "an exe that inflates past what its zip says|unsigned|zip_bomb_lying|$kept|1|^DIFFERS +$zip: svcrestart.exe \\(it cannot be unpacked: Bad CRC|bounded"
    "a sparse signed exe of 1 TiB|signed|sparse_signed_exe|--ca $work/ca1.pem $kept|1|^DIFFERS +svcrestart-signed.exe \\(1099511627776 bytes, more than|bounded"
    "an encrypted entry, on a terminal|unsigned|encrypted_entry|$kept|1|^DIFFERS +$zip: svcrestart.exe \\(an encrypted entry|pty"
    "SHA256SUMS a link to a file of root's|unsigned|sums_linked|$kept|1|^DIFFERS +SHA256SUMS \\(a symbolic link, not a file\\)\$||SECRET"
    "SHA256SUMS a FIFO|unsigned|sums_fifo|$kept|1|^DIFFERS +SHA256SUMS \\(a FIFO, not a file\\)\$"
    "the signed exe a device|signed|signed_exe_device|--ca $work/ca1.pem $kept|1|^DIFFERS +svcrestart-signed.exe \\(a character device, not a file\\)\$"
    "a name with a CR and a terminal's codes|unsigned|name_with_codes|$kept|1|^EXTRA +version.dll\\\\x0d\\\\x1b\\[2KMATCH"
    "its folder given with a line end after it|unsigned|with_line_end|$kept|1|^DIFFERS +$zip: svcrestart.exe |line-end"
    "its folder given as a name that starts with -|unsigned|with_dash|$kept|0|^MATCH +$zip\$|dash"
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
    local name release maker options code expected how folder argument got=0 run=()
    IFS='|' read -r name release maker options code expected how _ <<<"$1"
    folder=$(folder_of "$release $name")
    argument=$folder
    case "$how" in
        # Memory and the size of any file written (1 KiB blocks).
        bounded) run=(bash -c 'ulimit -v 262144 -f 4096 && exec "$@"' -) ;;
        line-end) argument=$folder$'\n' ;;
        dash) argument=-${folder##*/} ;;
    esac
    # Its standard input is a pipe that never ends: a question would wait.
    # shellcheck disable=SC2086
    if [ "$how" = pty ]; then
        # The terminal's line ends as LF alone, as in the other rows' logs.
        timeout 300 script -qec "stty -onlcr; bash $verifier $options $folder" /dev/null <"$work/never" >"$folder.log" 2>&1 || got=$?
    else
        (cd "$work/rows" && timeout 300 "${run[@]}" bash "$verifier" $options "$argument") <"$work/never" \
            >"$folder.log" 2>&1 || got=$?
    fi
    echo "$got" >"$folder.code"
}
# The first row, which rebuilds, with the rows that must run beside it;
# then the others, as many at a time as there are cores, each in its
# folder.
for row in "${rows[@]}"; do
    IFS='|' read -r _ _ _ _ _ _ how _ <<<"$row"
    [ "$how" != beside-first ] || verify_row "$row" &
done
verify_row "${rows[0]}"
for row in "${rows[@]:1}"; do
    IFS='|' read -r _ _ _ _ _ _ how _ <<<"$row"
    [ "$how" != beside-first ] || continue
    verify_row "$row" &
    # The never-ending writer is a job too.
    while [ "$(jobs -rp | wc -l)" -gt "$(nproc)" ]; do wait -n || true; done
done
while [ "$(jobs -rp | wc -l)" -gt 1 ]; do wait -n || true; done
failures=()
for row in "${rows[@]}"; do
    IFS='|' read -r name release maker options code expected how absent <<<"$row"
    folder=$(folder_of "$release $name")
    got=$(cat "$folder.code")
    if [ "$got" != "$code" ] || ! grep -qE -- "$expected" "$folder.log"; then
        failures+=("$release, $name: exit code $got (not $code), or no line /$expected/:"$'\n'"$(cat -v "$folder.log")")
    elif [ -n "$absent" ] && grep -qE -- "$absent" "$folder.log"; then
        failures+=("$release, $name: a line /$absent/:"$'\n'"$(cat -v "$folder.log")")
    elif LC_ALL=C grep -qa $'[\x01-\x08\x0b-\x1f\x7f]' "$folder.log" || ! tr -d '\000' <"$folder.log" | cmp -s - "$folder.log"; then
        failures+=("$release, $name: a control character printed raw:"$'\n'"$(cat -v "$folder.log")")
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
