#!/bin/bash
# Checks a release against its source, in one command, as root:
#   scripts/verify-release.sh [--ca CA.pem] [--tsa-ca TSA-CA.pem]
#                             [--keep-rebuild KEEP | --rebuilt KEEP] DIR
# DIR holds the release as published: its zip, SHA256SUMS and, for a signed
# release, svcrestart-signed.exe (svcrestart.exe and restart-all.cmd may lie
# beside them too). Every object of the folder and every entry of the zip is
# checked, one line each:
#   MATCH          the same as the rebuild's (a signed file without its
#                  signature), or as SHA256SUMS says
#   DIFFERS (why)  not the same, or not in the form a release has it (a
#                  folder, link, FIFO or device where a file should be, a
#                  file larger than a release's, an encrypted entry, a line
#                  or byte of SHA256SUMS not as release.sh writes it)
#   MISSING        a file that the release must have is not there
#   EXTRA          an object of the folder or an entry that no release has
#   BAD SIGNATURE (why)  a signed file whose signature does not verify, is
#                  not signed where it should be, or holds anything but one
#                  signer for code signing, named by its entry, the
#                  certificates of its chain (each chaining to the CA and
#                  allowing code signing) and one RFC 3161 time stamp over
#                  its signature that verifies against the time-stamping CA;
#                  or whose bytes are not the rebuild's with that signature
#                  put on them (osslsigncode attach-signature)
# The signer of each signature is shown, with its chain. Nothing of the
# folder is followed or opened but its regular files, each no larger than a
# release's, and every name and text of the release's that is printed has
# every byte but printable ASCII written as \xNN.
#
# The commit that the zip's svcrestart.txt names is rebuilt in a temporary
# clone of this checkout, which stays as it is, by that commit's
# scripts/release.sh, as a user number of its own that no other rebuild has
# (in folders that only it reaches, in process and mount namespaces of its
# own), with an empty compiler cache; set-up is this checkout's own, never
# the commit's. A commit that is on none of this clone's branches and under
# none of its tags is not built. A signed release's zip is made again from
# its verified entries as sign-release.sh makes it, so that its order and
# metadata are checked too. With --ca (one certificate), every signature
# must chain to that CA; without it, to the signer's own root in the
# signature, and the SHA-256 of the signer's certificate is shown, not
# checked against a trusted CA. A time stamp must chain to --tsa-ca (one
# certificate), or else to --ca or the system's CAs. --keep-rebuild keeps
# the rebuild in the new folder KEEP, and --rebuilt takes such a one
# instead of rebuilding, to check several releases of one commit.
#
# Exit code 0 when everything holds (a signed release's signatures against
# --ca), 1 on any other line than MATCH, 2 when the release cannot be
# checked (or the commit is not one to build, or an option is wrong), 3 for
# a signed release checked without --ca whose every line is MATCH: its
# signer was not judged. It never reads its standard input or a terminal.
#
# It runs scripts/setup.sh first, which installs packages and changes the
# machine (README, For developers): run it on a throwaway machine or in a
# container.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/release_files.sh"
# Everything it makes is its own: another user's process reaches none of it.
umask 077
# The system's Python (set-up installs it), not whichever is first on PATH.
python=/usr/bin/python3

# TEXT with every byte but printable ASCII as \xNN, in REPLY: a name or a
# line of the release's never reaches a terminal raw.
shown() {
    local LC_ALL=C text=$1 out= c i
    REPLY=$text
    case $text in *[![:print:]]*) ;; *) return ;; esac
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
            [[:print:]]) out+=$c ;;
            *) printf -v c '\\x%02x' "'$c"; out+=$c ;;
        esac
    done
    REPLY=$out
}
cannot() { shown "$*"; echo "verify-release: $REPLY" >&2; exit 2; }
status=0
# One line of the verdict: anything but MATCH makes the exit code 1.
say() {
    local verdict=$1 name why
    shown "$2"; name=$REPLY
    shown "${3:-}"; why=$REPLY
    printf '%-8s %s%s\n' "$verdict" "$name" "${why:+ ($why)}"
    [ "$verdict" = MATCH ] || status=1
}
# VARIABLE set to PATH made absolute, exactly as given: a name may start
# with - or end in a line end.
absolute() {
    case "$2" in
        /*) printf -v "$1" '%s' "$2" ;;
        *) printf -v "$1" '%s/%s' "$PWD" "$2" ;;
    esac
}

ca_given= tsa_ca_given= keep= rebuilt_before=
while [ $# -gt 1 ]; do
    case "$1" in
        --ca) absolute ca_given "$2" ;;
        --tsa-ca) absolute tsa_ca_given "$2" ;;
        --keep-rebuild)
            [ ! -e "$2" ] && [ ! -L "$2" ] || cannot "--keep-rebuild needs a folder that is not there yet: $2"
            absolute keep "$2" ;;
        --rebuilt)
            [ -f "$2/commit" ] || cannot "--rebuilt needs a folder that --keep-rebuild made: $2"
            absolute rebuilt_before "$2" ;;
        --) shift; break ;;
        *) break ;;
    esac
    shift 2
done
[ $# -eq 1 ] && [ -d "$1" ] ||
    cannot "usage: verify-release.sh [--ca CA.pem] [--tsa-ca TSA-CA.pem] DIR (the folder of the release's files)"
[ "$(id -u)" -eq 0 ] || cannot "run as root: set-up installs packages, and the rebuild runs as another user"
absolute dir "$1"
# Nothing it runs reads its standard input: a question gets no answer to
# wait for. None asks on a terminal either: the zip is unpacked by a
# reader of its own, which refuses an encrypted entry.
exec </dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A CA given is one certificate, read once: a file of several would trust
# every one of them and name none.
one_certificate() {
    local option=$1 given=$2 out=$3 blocks
    [ -f "$given" ] && [ -r "$given" ] || cannot "$option needs a readable certificate (PEM): $given"
    blocks=$(grep -c -- '^-----BEGIN ' "$given" || true)
    [ "$blocks" -le 1 ] || cannot "$option $given holds $blocks PEM blocks: give one certificate, the CA itself"
    grep -qx -- '-----BEGIN CERTIFICATE-----' "$given" && openssl x509 -in "$given" -out "$out" 2>/dev/null ||
        cannot "$option $given is not a certificate in PEM"
}
ca= tsa_ca=
if [ -n "$ca_given" ]; then ca=$work/ca.pem; one_certificate --ca "$ca_given" "$ca"; fi
if [ -n "$tsa_ca_given" ]; then tsa_ca=$work/tsa-ca.pem; one_certificate --tsa-ca "$tsa_ca_given" "$tsa_ca"; fi
# What a name of a time stamp's or signer's CA is shown as.
ca_name=${ca_given##*/} tsa_ca_name=${tsa_ca_given##*/}

exe_limit=$(release_exe_limit) && signed_exe_limit=$(release_exe_limit signed) ||
    cannot "the README of $here states no size for the exe"
# The most bytes of each file of the release by its name.
limit_of() {
    case "$1" in
        svcrestart.exe) echo "$exe_limit" ;;
        svcrestart-signed.exe) echo "$signed_exe_limit" ;;
        SHA256SUMS) echo "$RELEASE_SUMS_LIMIT" ;;
        *.zip) echo "$RELEASE_ZIP_LIMIT" ;;
        *) echo "$RELEASE_TEXT_LIMIT" ;;
    esac
}
# Each FOLDER/NAME that is there copied into OUT when it is a regular file
# within its limit; what is wrong with one is given to the function REPORT
# (say by default). Nothing is followed or opened but a regular file.
take() {
    local folder=$1 out=$2 report=$3 name limits=() verdict why
    shift 3
    for name; do limits+=("$name=$(limit_of "$name")"); done
    mkdir -p "$out"
    while IFS= read -r -d '' verdict && IFS= read -r -d '' name && IFS= read -r -d '' why; do
        "$report" "$verdict" "$name" "$why"
    done < <("$python" "$here/scripts/release_take.py" files "$folder" "$out" "${limits[@]}")
}
# The entries of ZIP into OUT, each within its limit (the exe's is
# EXE_LIMIT); what is wrong with one is said with PREFIX (or given to the
# function REPORT instead of say).
take_entries() {
    local zip=$1 out=$2 prefix=$3 report=${5:-say} entry limits=() verdict name why
    for entry in "${RELEASE_ENTRIES[@]}"; do
        case "$entry" in
            svcrestart.exe) limits+=("$entry=$4") ;;
            *) limits+=("$entry=$RELEASE_TEXT_LIMIT") ;;
        esac
    done
    mkdir "$out"
    while IFS= read -r -d '' verdict && IFS= read -r -d '' name && IFS= read -r -d '' why; do
        "$report" "$verdict" "$prefix${name:+: $name}" "$why"
    done < <("$python" "$here/scripts/release_take.py" zip "$zip" "$out" "${limits[@]}")
}

# Every object of FOLDER, whatever its name or kind, into the array NAMES
# (in the order of their bytes) and the associative array KINDS (what each
# is: "a file", "a FIFO"...), without following or opening any.
list_objects() {
    local -n list_names=$2 list_kinds=$3
    local name kind
    while IFS= read -r -d '' name && IFS= read -r -d '' kind; do
        list_names+=("$name")
        list_kinds[$name]=$kind
    done < <("$python" "$here/scripts/release_take.py" list "$1")
}

# --- the folder --------------------------------------------------------------
declare -A kind_of=()
names=()
list_objects "$dir" names kind_of
zips=()
for name in "${names[@]}"; do
    case "$name" in
        svcrestart-*-win32.zip | svcrestart-*-win32-signed.zip) [ "${kind_of[$name]}" != "a file" ] || zips+=("$name") ;;
    esac
done
if [ ${#zips[@]} -eq 0 ]; then
    say MISSING "svcrestart-VERSION-win32.zip (or -signed.zip), the release's zip"
    exit 1
fi
[ ${#zips[@]} -eq 1 ] || cannot "$dir holds more than one release's zip: ${zips[*]}"
zip_name=${zips[0]}
signed=
case "$zip_name" in *-signed.zip) signed=signed ;; esac
shown "$zip_name"
echo "release: $REPLY"

# The release's files, copied into the check's own folder: everything after
# this reads the copies.
expected_files=("$zip_name" SHA256SUMS ${signed:+svcrestart-signed.exe})
for name in "${expected_files[@]}"; do
    [ -n "${kind_of[$name]:-}" ] || say MISSING "$name"
done
files=()
for name in "${names[@]}"; do
    case " ${expected_files[*]} svcrestart.exe restart-all.cmd " in
        *" $name "*)
            if [ "${kind_of[$name]}" != "a file" ]; then
                say DIFFERS "$name" "${kind_of[$name]}, not a file"
            else
                files+=("$name")
            fi ;;
        *)
            if [ "${kind_of[$name]}" = "a file" ]; then
                say EXTRA "$name"
            else
                say EXTRA "$name" "${kind_of[$name]}"
            fi ;;
    esac
done
take "$dir" "$work/given" say "${files[@]}"
zip=$work/given/$zip_name
[ -f "$zip" ] || exit 1

# --- the zip's entries, and what its text says --------------------------------
if [ -n "$signed" ]; then
    take_entries "$zip" "$work/release" "$zip_name" "$signed_exe_limit"
else
    take_entries "$zip" "$work/release" "$zip_name" "$exe_limit"
fi
[ -f "$work/release/svcrestart.txt" ] || { echo "verify-release: no svcrestart.txt: no commit to rebuild" >&2; exit 1; }
text=$(tr -d '\r' <"$work/release/svcrestart.txt")
read -r version commit < <(sed -n 's/^ *svcrestart \([0-9A-Za-z.+~-]*\), built from commit \([0-9a-f]\{40\}\)$/\1 \2/p' <<<"$text") || true
[ -n "${commit:-}" ] || cannot "svcrestart.txt names no version and commit"
echo "version $version, commit $commit"
if [ "$zip_name" != "$(release_zip_name "$version" $signed)" ]; then
    say DIFFERS "$zip_name" "its name does not give the version $version that its svcrestart.txt gives"
fi

# --- the commit: one of this clone's own, built as nobody in particular ------
git -C "$here" cat-file -e "$commit^{commit}" 2>/dev/null || cannot "commit $commit is not in $here"
reachable=$(git -C "$here" for-each-ref --contains "$commit" --count=1 --format='%(refname)' refs/heads refs/tags)
[ -n "$reachable" ] || cannot "commit $commit is on none of the branches and under none of the tags of $here: not built"

# The toolchain the release names, against the one installed here.
while read -r package version_built; do
    installed=$(dpkg-query -W -f='${Version}' -- "$package" 2>/dev/null || echo "not installed")
    if [ "$installed" != "$version_built" ]; then
        shown "toolchain: $package is $installed here, the release was built with $version_built"
        echo "$REPLY"
    fi
done < <(sed -n '/with these Debian packages:/,/A rebuild of this commit/{/^    [a-z0-9][^ ]* [^ ]*$/p}' <<<"$text")

# A user of its own for each rebuild: a number that no account, group or
# process has, never given twice on this machine (the last one given is
# kept in /var/lib/svcrestart-verify), so that one verification's rebuild
# can reach no other's folders or processes, nor anything an earlier one
# left behind.
rebuild_user() {
    local state=/var/lib/svcrestart-verify uid
    mkdir -p "$state"
    chmod 0700 "$state"
    exec 8>"$state/lock"
    flock 8
    uid=$(cat "$state/last-uid" 2>/dev/null || true)
    [[ $uid =~ ^[0-9]{10}$ ]] || uid=2000000000
    uid=$((uid + 1))
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || pgrep -U "$uid" >/dev/null; do
        uid=$((uid + 1))
    done
    echo "$uid" >"$state/last-uid"
    exec 8>&-
    REPLY=$uid
}

# The rebuild's files, taken as the release's are (the commit's scripts
# made them): its zip, exe and cmd recipe, each a regular file within its
# limit, into OUT.
rebuild_refused() { cannot "the rebuild made what no release holds: $1 $2${3:+ ($3)}"; }
take_rebuild() {
    local from=$1 out=$2 name made=() found=() taken=()
    local -A made_kinds=()
    list_objects "$from" made made_kinds
    for name in "${made[@]}"; do
        case "$name" in
            svcrestart-*-win32.zip) found+=("$name") ;;
            svcrestart.exe | restart-all.cmd) ;;
            *) continue ;;
        esac
        taken+=("$name")
    done
    [ ${#found[@]} -eq 1 ] || cannot "the rebuild made ${#found[@]} zips, not one"
    take "$from" "$out" rebuild_refused "${taken[@]}"
}

if [ -n "$rebuilt_before" ]; then
    [ "$(head -c 41 "$rebuilt_before/commit")" = "$commit" ] || cannot "$rebuilt_before is a rebuild of another commit"
    take_rebuild "$rebuilt_before/dist" "$work/rebuilt"
else
    bash "$here/scripts/setup.sh" >"$work/setup.log" 2>&1 || { cat -v "$work/setup.log" >&2; cannot "set-up failed"; }
    rebuild_user
    uid=$REPLY
    # Only the rebuild's user reaches its folder, and only through this
    # verification's, which no one can list.
    chmod 0711 "$work"
    rebuild=$work/rebuild
    mkdir "$rebuild"
    git clone -q --no-checkout "$here" "$rebuild/source"
    git -C "$rebuild/source" checkout -q "$commit"
    mkdir "$rebuild/home" "$rebuild/dist" "$rebuild/tmp"
    chown -R "$uid:$uid" "$rebuild"
    chmod 0700 "$rebuild"
    # A bare environment: nothing of this shell's (a key's path, a compiler
    # cache) reaches the commit's code. It runs in a PID and mount namespace
    # of its own, with a /proc of its own, whose first process is setpriv:
    # when the build's shell ends, the kernel ends every process it left (a
    # daemon included), so that none of them outlives the verification; and
    # none of them can gain privileges (no set-user-ID program raises it).
    # Without a terminal, none waits for an answer.
    if ! setsid --wait unshare --pid --fork --kill-child --mount --mount-proc -- \
            setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs -- \
            env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$rebuild/home" LANG=C.UTF-8 \
            TMPDIR="$rebuild/tmp" SVCRESTART_SETUP_DONE=1 SVCRESTART_DIST="$rebuild/dist" \
            bash -c 'cd "$1" && bash scripts/release.sh' - "$rebuild/source" >"$work/build.log" 2>&1 </dev/null; then
        cat -v "$work/build.log" >&2
        cannot "the rebuild of $commit failed"
    fi
    pkill -KILL -U "$uid" || true
    take_rebuild "$rebuild/dist" "$work/rebuilt"
    rm -rf "$rebuild"
    if [ -n "$keep" ]; then
        mkdir -p -- "$keep"
        cp -r "$work/rebuilt" "$keep/dist"
        echo "$commit" >"$keep/commit"
    fi
fi
rebuilt_zips=("$work"/rebuilt/svcrestart-*-win32.zip)
rebuilt_zip=${rebuilt_zips[0]}
take_entries "$rebuilt_zip" "$work/rebuilt-zip" "the rebuild's zip" "$exe_limit" rebuild_refused

# --- signatures ---------------------------------------------------------------
# A certificate's subject, or issuer, in RFC 2253 form.
name_of() {
    openssl x509 -in "$2" -noout "-$1" -nameopt RFC2253 | sed "s/^$1=//"
}
# Whether a certificate may stand in a code-signing chain, as Windows asks
# of every certificate of one: no extended key usage, or one that holds
# code signing or any.
allows_code_signing() {
    local usage
    usage=$(openssl x509 -in "$1" -noout -ext extendedKeyUsage 2>/dev/null | sed 1d)
    [ -z "$usage" ] || grep -qE 'Code Signing|Any Extended Key Usage' <<<"$usage"
}
# The reason of OpenSSL's first error in the log FILE.
openssl_reason() {
    awk -F: '/:error:/ { print $6; exit }' "$1"
}

# Checks FILE's signature (NAME in the lines), every byte of which must be
# what a release's signature needs (signature_contents.py): one signer,
# named by its entry, for code signing; every certificate one that chains
# to the CA and allows code signing; at most one RFC 3161 time stamp, over
# the signer's signature, that verifies against the time-stamping CA; in an
# exe, a certificate table that holds the signature alone. Gives the file
# without its signature in OUT and the signature in OUT.sig. Without --ca,
# the CA is the signer's own root in the signature (the file is what was
# signed by that certificate). The signer is shown, with its chain.
check_signature() {
    local name=$1 file=$2 out=$3 trust=$ca why cert signer subject chain tsa_trust authority
    local signature=$work/signature
    rm -rf "$signature"
    mkdir "$signature"
    local exe=()
    case "$file" in *.exe) exe=("$file") ;; esac
    if ! osslsigncode extract-signature -in "$file" -out "$out.sig" >/dev/null 2>&1; then
        # An exe's certificate table may say why.
        why=
        [ -z "${exe[*]}" ] || why=$("$python" "$here/scripts/signature_contents.py" - "$signature" "$file") || true
        say "BAD SIGNATURE" "$name" "${why:-it carries no signature}"
        return 1
    fi
    if ! why=$("$python" "$here/scripts/signature_contents.py" "$out.sig" "$signature" "${exe[@]}"); then
        say "BAD SIGNATURE" "$name" "$why"
        return 1
    fi
    for cert in "$signature"/*.der; do
        case "$cert" in *timestamp.der) continue ;; esac
        openssl x509 -inform DER -in "$cert" -out "${cert%.der}.pem" 2>/dev/null ||
            { say "BAD SIGNATURE" "$name" "a certificate in it cannot be read"; return 1; }
    done
    cat "$signature"/cert-*.pem >"$signature/all.pem"
    signer=$signature/signer.pem
    subject=$(name_of subject "$signer")
    if ! openssl x509 -in "$signer" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing"; then
        say "BAD SIGNATURE" "$name" "its signer, $subject, is not a certificate for code signing"
        return 1
    fi
    # Without --ca: the root of the signature's own that the signer chains
    # to, or (a chain without its root) the system's CAs.
    if [ -z "$trust" ]; then
        for cert in "$signature"/cert-*.pem; do
            if [ "$(name_of subject "$cert")" = "$(name_of issuer "$cert")" ] &&
                openssl verify -CAfile "$cert" -untrusted "$signature/all.pem" "$signer" >/dev/null 2>&1; then
                trust=$cert
                break
            fi
        done
    fi
    [ -n "$trust" ] || trust=/etc/ssl/certs/ca-certificates.crt
    authority="the signature's own CA"
    [ -z "$ca" ] || authority=$ca_name
    for cert in "$signature"/cert-*.pem; do
        if ! openssl verify -CAfile "$trust" -untrusted "$signature/all.pem" "$cert" >/dev/null 2>&1; then
            say "BAD SIGNATURE" "$name" "a certificate in it, $(name_of subject "$cert"), does not chain to $authority"
            return 1
        fi
        if ! allows_code_signing "$cert"; then
            say "BAD SIGNATURE" "$name" "a certificate in it, $(name_of subject "$cert"), does not allow code signing"
            return 1
        fi
    done
    if [ -n "$ca" ] && ! allows_code_signing "$ca"; then
        say "BAD SIGNATURE" "$name" "$ca_name does not allow code signing"
        return 1
    fi
    osslsigncode verify -CAfile "$trust" -in "$file" >"$signature/verify.log" 2>&1 || true
    if ! grep -q "^Signature verification: ok" "$signature/verify.log" ||
        grep -q "^Signature verification: failed" "$signature/verify.log"; then
        why=$(grep -iE "failed|mismatch|error|invalid" "$signature/verify.log" | head -1)
        say "BAD SIGNATURE" "$name" "${why:-osslsigncode verify fails}${ca:+ (against $ca_name)}"
        return 1
    fi
    # The time stamp: its every certificate chains to the time-stamping CA
    # (--tsa-ca; else --ca or the system's CAs), and its token verifies
    # over the signer's signature.
    if [ -f "$signature/timestamp.der" ]; then
        if [ -n "$tsa_ca" ]; then
            tsa_trust=$tsa_ca authority=$tsa_ca_name
        else
            cat ${ca:+"$ca"} /etc/ssl/certs/ca-certificates.crt >"$signature/tsa-trust.pem"
            tsa_trust=$signature/tsa-trust.pem authority="${ca:+$ca_name or }the system's CAs"
        fi
        cat "$signature"/tsa-cert-*.pem >"$signature/tsa-all.pem" 2>/dev/null || true
        for cert in "$signature"/tsa-cert-*.pem; do
            [ -f "$cert" ] || continue
            if ! openssl verify -CAfile "$tsa_trust" -untrusted "$signature/tsa-all.pem" "$cert" >/dev/null 2>&1; then
                say "BAD SIGNATURE" "$name" "a certificate of its time stamp, $(name_of subject "$cert"), does not chain to $authority"
                return 1
            fi
        done
        if ! openssl ts -verify -token_in -in "$signature/timestamp.der" -data "$signature/signed-digest.bin" \
                -CAfile "$tsa_trust" -untrusted "$signature/tsa-all.pem" >"$signature/ts.log" 2>&1; then
            say "BAD SIGNATURE" "$name" "its time stamp does not verify against $authority: $(openssl_reason "$signature/ts.log")"
            return 1
        fi
    fi
    # The signer and the CAs above it, as the chain was built.
    chain=$(openssl verify -show_chain -nameopt RFC2253 -CAfile "$trust" -untrusted "$signature/all.pem" "$signer" |
        sed -n 's/^depth=[1-9][0-9]*: \(.*\)$/\1/p' | sed 's/ (untrusted)$//; s/^/issued by /' | paste -sd, - |
        sed 's/,/, /g')
    if [ -z "$ca" ]; then
        say_signer "$name: $subject, SHA-256 $(openssl x509 -in "$signer" -noout -fingerprint -sha256 | sed 's/^.*=//')${chain:+, $chain}: not checked against a trusted CA (give --ca)"
    else
        say_signer "$name: $subject${chain:+, $chain}: for code signing, under $ca_name"
    fi
    cp "$trust" "$out.trust"
    osslsigncode remove-signature -in "$file" -out "$out" >/dev/null 2>&1 ||
        { say "BAD SIGNATURE" "$name" "its signature cannot be removed"; return 1; }
}
# A line that names a signer, which is not a verdict.
say_signer() {
    shown "$1"
    echo "signer   $REPLY"
}

# BAD SIGNATURE for NAME unless FILE is byte for byte REBUILT with FILE's
# signature (OUT.sig, from check_signature) put on it: no byte of it is
# outside what the signature covers.
check_signature_covers() {
    local name=$1 file=$2 rebuilt=$3 out=$4
    rm -f "$out.attached"
    osslsigncode attach-signature -sigin "$out.sig" -CAfile "$out.trust" -in "$rebuilt" -out "$out.attached" \
        >/dev/null 2>&1 || true
    if ! cmp -s "$file" "$out.attached"; then
        say "BAD SIGNATURE" "$name" "bytes that its signature does not cover: it is not the rebuild's file with its signature put on it"
    fi
}

# MATCH or DIFFERS for NAME: the file against the rebuild's.
compare() {
    local name=$1 theirs=$2 ours=$3
    if cmp -s "$theirs" "$ours"; then
        say MATCH "$name"
    else
        say DIFFERS "$name" "${4:-not what the rebuild made}"
    fi
}

# --- each entry -------------------------------------------------------------
for entry in "${RELEASE_ENTRIES[@]}"; do
    theirs=$work/release/$entry
    [ -f "$theirs" ] || continue
    case " ${RELEASE_SIGNED_ENTRIES[*]} " in
        *" $entry "*) is_signed=$signed ;;
        *) is_signed= ;;
    esac
    if [ -n "$is_signed" ]; then
        check_signature "$zip_name: $entry" "$theirs" "$work/unsigned-$entry" || continue
        compare "$zip_name: $entry (without its signature)" "$work/unsigned-$entry" "$work/rebuilt-zip/$entry"
        if cmp -s "$work/unsigned-$entry" "$work/rebuilt-zip/$entry"; then
            check_signature_covers "$zip_name: $entry" "$theirs" "$work/rebuilt-zip/$entry" "$work/unsigned-$entry"
        fi
    elif [ "$entry" = svcrestart.txt ] && [ -n "$signed" ]; then
        # The rebuild's text, with the paragraph that sign-release.sh writes.
        if release_text_signed <"$work/rebuilt-zip/$entry" >"$work/signed-$entry" 2>/dev/null; then
            compare "$zip_name: $entry" "$theirs" "$work/signed-$entry" "not the text of the rebuild with a signed release's paragraph"
        else
            say DIFFERS "$zip_name: $entry" "the rebuild's text has no paragraph that a signed release's replaces"
        fi
    else
        compare "$zip_name: $entry" "$theirs" "$work/rebuilt-zip/$entry"
    fi
done

# --- the zip as a whole --------------------------------------------------------
if [ -n "$signed" ]; then
    # Made again from the rebuild's entries and the release's verified
    # signed ones, as sign-release.sh makes it.
    mkdir "$work/remade"
    cp "$work/rebuilt-zip/"* "$work/remade/"
    for entry in "${RELEASE_SIGNED_ENTRIES[@]}"; do
        [ -f "$work/release/$entry" ] && cp "$work/release/$entry" "$work/remade/$entry"
    done
    cp "$work/signed-svcrestart.txt" "$work/remade/svcrestart.txt" 2>/dev/null || true
    epoch=$(stat -c %Y "$work/rebuilt-zip/svcrestart.exe")
    release_make_zip "$work/remade" "$work/remade.zip" "$epoch"
    compare "$zip_name" "$zip" "$work/remade.zip" "not the zip that its entries make: order, times or fields differ"
    if [ -f "$work/given/svcrestart-signed.exe" ]; then
        compare svcrestart-signed.exe "$work/given/svcrestart-signed.exe" "$work/release/svcrestart.exe" "not the zip's exe"
    fi
else
    compare "$zip_name" "$zip" "$rebuilt_zip"
fi
for name in svcrestart.exe restart-all.cmd; do
    [ ! -f "$work/given/$name" ] || compare "$name" "$work/given/$name" "$work/rebuilt/$name"
done

# --- SHA256SUMS: each line against its file -------------------------------------
sums=$work/given/SHA256SUMS
# Bytes that release.sh never writes, which other readers take by other
# rules than this one's (sha256sum passes over a line with a NUL).
sums_bytes=
if [ -f "$sums" ]; then
    case "$(head -c 3 "$sums" | od -An -tx1 | tr -d ' \n')" in
        efbbbf | fffe* | feff*) sums_bytes="it begins with a byte order mark" ;;
    esac
    if [ -z "$sums_bytes" ] && ! tr -d '\000' <"$sums" | cmp -s - "$sums"; then
        sums_bytes="it holds a NUL byte (UTF-16, or a line that sha256sum reads otherwise)"
    elif [ -z "$sums_bytes" ] && LC_ALL=C grep -qa $'[^\r -~]' "$sums"; then
        sums_bytes="it holds bytes that are not ASCII text"
    fi
    [ -z "$sums_bytes" ] || say DIFFERS SHA256SUMS "$sums_bytes: not as release.sh writes it"
fi
if [ -f "$sums" ] && [ -z "$sums_bytes" ]; then
    sums_files=" $(release_sums_files "$zip_name" $signed) "
    declare -A file_of=(["$zip_name"]=$zip ["svcrestart.exe"]=$work/rebuilt/svcrestart.exe
                        ["restart-all.cmd"]=$work/rebuilt/restart-all.cmd)
    [ -z "$signed" ] || file_of["svcrestart-signed.exe"]=$work/given/svcrestart-signed.exe
    declare -A seen=()
    # The form that release.sh writes: lower-case hex, two blanks, a name.
    sums_line='^([0-9a-f]{64})  ([^ *].*)$'
    # Every line, the last one with or without its line end.
    while IFS= read -r line || [ -n "$line" ]; do
        if [[ $line == *$'\r' ]]; then
            say DIFFERS "SHA256SUMS" "a line that ends in CR LF, not LF: ${line%$'\r'}"
            continue
        fi
        if [[ ! $line =~ $sums_line ]]; then
            if [[ $line =~ ^[0-9a-fA-F]{64}\ \* ]]; then
                why="a line with the binary marker *, which release.sh does not write"
            elif [[ $line =~ ^[0-9a-fA-F]*[A-F] ]]; then
                why="a line with upper-case hex"
            elif [[ $line =~ ^[0-9a-f]{64}\ [^\ ] ]]; then
                why="a line with one blank between hash and name, not two"
            else
                why="a line that is no SHA-256 and name"
            fi
            say DIFFERS "SHA256SUMS" "$why: $line"
            continue
        fi
        hash=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
        case "$sums_files" in
            *" $name "*) ;;
            *) say EXTRA "SHA256SUMS: $name"; continue ;;
        esac
        if [ -n "${seen[$name]:-}" ]; then
            say DIFFERS "SHA256SUMS: $name" "listed twice"
            continue
        fi
        seen[$name]=1
        file=${file_of[$name]}
        if [ ! -f "$file" ]; then
            say MISSING "$name (which SHA256SUMS lists)"
        elif [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$hash" ]; then
            say MATCH "SHA256SUMS: $name"
        else
            say DIFFERS "SHA256SUMS: $name" "its hash is not the file's"
        fi
    done <"$sums"
    for name in $sums_files; do
        [ -n "${seen[$name]:-}" ] || say MISSING "SHA256SUMS: its line for $name"
    done
fi
# Every file matches, but no CA judged the signer.
[ "$status" -ne 0 ] || [ -z "$signed" ] || [ -n "$ca" ] || status=3
exit $status
