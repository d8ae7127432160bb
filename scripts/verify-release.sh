#!/bin/bash
# Checks a release against its source, in one command, as root:
#   scripts/verify-release.sh [--ca CA.pem] [--keep-rebuild KEEP | --rebuilt KEEP] DIR
# DIR holds the release as published: its zip, SHA256SUMS and, for a signed
# release, svcrestart-signed.exe (svcrestart.exe and restart-all.cmd may lie
# beside them too). Every file of the folder and of the zip is checked, one
# line each:
#   MATCH          the same as the rebuild's (a signed file without its
#                  signature), or as SHA256SUMS says
#   DIFFERS (why)  not the same, or not in the form a release has it (a
#                  folder where a file should be, a line of SHA256SUMS not
#                  as release.sh writes it)
#   MISSING        a file that the release must have is not there
#   EXTRA          an object of the folder or an entry that no release has
#   BAD SIGNATURE (why)  a signed file whose signature does not verify, is
#                  not signed where it should be, holds more than one
#                  signer, a certificate that does not chain to the CA or
#                  an unauthenticated attribute but a time stamp, or whose
#                  bytes are not the rebuild's with that signature put on
#                  them (osslsigncode attach-signature)
# The commit that the zip's svcrestart.txt names is rebuilt in a temporary
# clone of this checkout, which stays as it is, by that commit's
# scripts/release.sh, run as the unprivileged user svcrestart-rebuild with an
# empty compiler cache; set-up is this checkout's own, never the commit's.
# A commit that is on none of this clone's branches and under none of its
# tags is not built. A signed release's zip is made again from its verified
# entries as sign-release.sh makes it, so that its order and metadata are
# checked too. With --ca, every signature must verify against that CA, for
# code signing; without it, each signature's signer and the SHA-256 of its
# certificate are shown, not checked against a trusted CA. --keep-rebuild
# keeps the rebuild in the new folder KEEP, and --rebuilt takes such a one
# instead of rebuilding, to check several releases of one commit.
#
# Exit code 0 when everything holds (a signed release's signatures against
# --ca), 1 on any other line than MATCH, 2 when the release cannot be
# checked (or the commit is not one to build), 3 for a signed release checked
# without --ca whose every line is MATCH: its signer was not judged. It never
# reads its standard input.
#
# It runs scripts/setup.sh first, which installs packages and changes the
# machine (README, For developers): run it on a throwaway machine or in a
# container.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/release_files.sh"

cannot() { echo "verify-release: $*" >&2; exit 2; }
status=0
# One line of the verdict: anything but MATCH makes the exit code 1.
say() {
    local verdict=$1 name=$2 why=${3:-}
    printf '%-8s %s%s\n' "$verdict" "$name" "${why:+ ($why)}"
    [ "$verdict" = MATCH ] || status=1
}

ca= keep= rebuilt_before=
while [ $# -gt 1 ]; do
    case "$1" in
        --ca)
            [ -r "$2" ] || cannot "--ca needs a readable CA certificate (PEM)"
            ca=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
        --keep-rebuild)
            [ ! -e "$2" ] || cannot "--keep-rebuild needs a folder that is not there yet"
            keep=$2 ;;
        --rebuilt)
            [ -f "$2/commit" ] || cannot "--rebuilt needs a folder that --keep-rebuild made"
            rebuilt_before=$(cd "$2" && pwd) ;;
        *) break ;;
    esac
    shift 2
done
[ $# -eq 1 ] && [ -d "$1" ] || cannot "usage: verify-release.sh [--ca CA.pem] DIR (the folder of the release's files)"
[ "$(id -u)" -eq 0 ] || cannot "run as root: set-up installs packages, and the rebuild runs as another user"
dir=$(cd "$1" && pwd)
# Nothing it runs reads a terminal: a question (unzip's "replace?") gets
# no answer to wait for.
exec </dev/null

work=$(mktemp -d)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT

# --- the folder --------------------------------------------------------------
# A file of the release is a regular file: not a folder, not a link.
is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
zips=()
for file in "$dir"/svcrestart-*-win32.zip "$dir"/svcrestart-*-win32-signed.zip; do
    is_file "$file" && zips+=("$file")
done
if [ ${#zips[@]} -eq 0 ]; then
    say MISSING "svcrestart-VERSION-win32.zip (or -signed.zip), the release's zip"
    exit 1
fi
[ ${#zips[@]} -eq 1 ] || cannot "$dir holds more than one release's zip: ${zips[*]##*/}"
zip=${zips[0]}
zip_name=$(basename "$zip")
signed=
case "$zip_name" in *-signed.zip) signed=signed ;; esac
echo "release: $zip_name"

expected_files=("$zip_name" SHA256SUMS ${signed:+svcrestart-signed.exe})
for name in "${expected_files[@]}"; do
    [ -e "$dir/$name" ] || [ -L "$dir/$name" ] || say MISSING "$name"
done
# Every object of the folder, whatever its name or kind.
while IFS= read -r -d '' name; do
    file=$dir/$name
    case " ${expected_files[*]} svcrestart.exe restart-all.cmd " in
        *" $name "*)
            if [ -L "$file" ]; then
                say DIFFERS "$name" "a symbolic link, not a file"
            elif [ -d "$file" ]; then
                say DIFFERS "$name" "a folder, not a file"
            elif [ ! -f "$file" ]; then
                say DIFFERS "$name" "not a regular file"
            fi ;;
        *) say EXTRA "$name" ;;
    esac
done < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\0')

# --- the zip's entries, and what its text says --------------------------------
mkdir "$work/release"
listed=$(unzip -Z1 "$zip" 2>/dev/null) || { say DIFFERS "$zip_name" "it cannot be read as a zip"; exit 1; }
for entry in "${RELEASE_ENTRIES[@]}"; do
    grep -qxF -- "$entry" <<<"$listed" || say MISSING "$zip_name: $entry"
done
while IFS= read -r entry; do
    case " ${RELEASE_ENTRIES[*]} " in
        *" $entry "*) ;;
        *) say EXTRA "$zip_name: $entry" ;;
    esac
done <<<"$listed"
while IFS= read -r entry; do
    [ -z "$entry" ] || say DIFFERS "$zip_name: $entry" "in the zip more than once"
done < <(sort <<<"$listed" | uniq -d)
# -o: a second entry of a name never stops it with a question.
TZ=UTC unzip -o -q "$zip" "${RELEASE_ENTRIES[@]}" -d "$work/release" 2>/dev/null || true
[ -f "$work/release/svcrestart.txt" ] || { echo "verify-release: no svcrestart.txt: no commit to rebuild" >&2; exit 1; }
text=$(tr -d '\r' <"$work/release/svcrestart.txt")
read -r version commit < <(sed -n 's/^ *svcrestart \([^ ,]*\), built from commit \([0-9a-f]\{40\}\)$/\1 \2/p' <<<"$text") || true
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
    installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "not installed")
    if [ "$installed" != "$version_built" ]; then
        echo "toolchain: $package is $installed here, the release was built with $version_built"
    fi
done < <(sed -n '/with these Debian packages:/,/A rebuild of this commit/{/^    [a-z0-9][^ ]* [^ ]*$/p}' <<<"$text")

if [ -n "$rebuilt_before" ]; then
    [ "$(cat "$rebuilt_before/commit")" = "$commit" ] || cannot "$rebuilt_before is a rebuild of another commit"
    cp -r "$rebuilt_before/dist" "$work/rebuilt"
else
    bash "$here/scripts/setup.sh" >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; cannot "set-up failed"; }
    user=svcrestart-rebuild
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    git clone -q --no-checkout "$here" "$work/source"
    git -C "$work/source" checkout -q "$commit"
    mkdir "$work/home" "$work/rebuilt" "$work/tmp"
    chown -R "$user" "$work/source" "$work/home" "$work/rebuilt" "$work/tmp"
    # A bare environment: nothing of this shell's (a key's path, a compiler
    # cache) reaches the commit's code. Its folders are this verification's
    # alone, removed with it; and it runs in a PID namespace of its own,
    # whose first process is runuser: when the build's shell ends, the
    # kernel ends every process it left (a daemon included), so that none
    # of the rebuild user's outlives the verification or reaches the next
    # one's folders. Without a terminal, none waits for an answer.
    if ! setsid --wait unshare --pid --fork --kill-child -- \
            runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LANG=C.UTF-8 \
            TMPDIR="$work/tmp" SVCRESTART_SETUP_DONE=1 SVCRESTART_DIST="$work/rebuilt" \
            bash -c 'cd "$1" && bash scripts/release.sh' - "$work/source" >"$work/build.log" 2>&1 </dev/null; then
        cat "$work/build.log" >&2
        cannot "the rebuild of $commit failed"
    fi
    if [ -n "$keep" ]; then
        mkdir -p "$keep"
        cp -r "$work/rebuilt" "$keep/dist"
        echo "$commit" >"$keep/commit"
    fi
fi
rebuilt_zips=("$work"/rebuilt/svcrestart-*-win32.zip)
[ -f "${rebuilt_zips[0]}" ] || cannot "the rebuild made no zip"
rebuilt_zip=${rebuilt_zips[0]}
mkdir "$work/rebuilt-zip"
TZ=UTC unzip -o -q "$rebuilt_zip" -d "$work/rebuilt-zip"

# --- signatures ---------------------------------------------------------------
# Checks FILE's signature (NAME in the lines), which must hold nothing but
# what a release's signature needs: exactly one signer, unauthenticated
# attributes only for an RFC 3161 time stamp or a nested signature that
# verifies against the same CA, every certificate one that chains to the
# CA, and, in an exe, a certificate table that holds the signature alone.
# Gives the file without its signature in OUT and the signature in OUT.sig.
# Without --ca, the CA is the signature's own root (the file is what was
# signed), and the signer is shown.
# A certificate's subject, or issuer, in RFC 2253 form.
name_of() {
    openssl x509 -in "$2" -noout "-$1" -nameopt RFC2253 | sed "s/^$1=//"
}

check_signature() {
    local name=$1 file=$2 out=$3 trust=$ca why count cert signer="" subject issuer verified
    rm -rf "$work/signature"
    mkdir "$work/signature"
    local exe=()
    case "$file" in *.exe) exe=("$file") ;; esac
    if ! osslsigncode extract-signature -in "$file" -out "$out.sig" >/dev/null 2>&1; then
        # An exe's certificate table may say why.
        why=
        [ -z "${exe[*]}" ] || why=$(python3 "$here/scripts/signature_contents.py" - "$work/signature" "$file") || true
        [[ $why != [0-9]* ]] || why=
        say "BAD SIGNATURE" "$name" "${why:-it carries no signature}"
        return 1
    fi
    if ! count=$(python3 "$here/scripts/signature_contents.py" "$out.sig" "$work/signature" "${exe[@]}"); then
        say "BAD SIGNATURE" "$name" "$count"
        return 1
    fi
    for cert in "$work/signature"/cert-*.der; do
        openssl x509 -inform DER -in "$cert" -out "${cert%.der}.pem" 2>/dev/null ||
            { say "BAD SIGNATURE" "$name" "a certificate in it cannot be read"; return 1; }
        cat "${cert%.der}.pem" >>"$work/signature/all.pem"
    done
    for cert in "$work/signature"/cert-1-*.pem; do
        subject=$(name_of subject "$cert")
        issuer=$(name_of issuer "$cert")
        if openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing"; then
            signer=$cert
        fi
        if [ -z "$ca" ] && [ "$subject" = "$issuer" ]; then
            trust=$cert
        fi
    done
    if [ -z "$signer" ]; then
        say "BAD SIGNATURE" "$name" "no certificate in it is for code signing"
        return 1
    fi
    # A chain without its root is checked against the system's CAs.
    [ -n "$trust" ] || trust=/etc/ssl/certs/ca-certificates.crt
    local authority="the signature's own CA"
    [ -z "$ca" ] || authority=$(basename "$ca")
    for cert in "$work/signature"/cert-*.pem; do
        if ! openssl verify -CAfile "$trust" -untrusted "$work/signature/all.pem" "$cert" >/dev/null 2>&1; then
            say "BAD SIGNATURE" "$name" "a certificate in it, $(name_of subject "$cert"), does not chain to $authority"
            return 1
        fi
    done
    # osslsigncode says "Succeeded" when the first signature verifies: each
    # of them must.
    osslsigncode verify -CAfile "$trust" -in "$file" >"$work/signature/verify.log" 2>&1 || true
    verified=$(grep -c "^Signature verification: ok" "$work/signature/verify.log" || true)
    if [ "$verified" != "$count" ] || grep -q "^Signature verification: failed" "$work/signature/verify.log"; then
        why=$(grep -iE "failed|mismatch|error|invalid" "$work/signature/verify.log" | head -1)
        say "BAD SIGNATURE" "$name" "${why:-osslsigncode verify fails}: $verified of its $count signatures verify${ca:+ against $(basename "$ca")}"
        return 1
    fi
    if [ -z "$ca" ]; then
        echo "signer   $name: $(name_of subject "$signer"),"\
             "SHA-256 $(openssl x509 -in "$signer" -noout -fingerprint -sha256 | sed 's/^.*=//'):"\
             "not checked against a trusted CA (give --ca)"
    fi
    cp "$trust" "$out.trust"
    osslsigncode remove-signature -in "$file" -out "$out" >/dev/null 2>&1 ||
        { say "BAD SIGNATURE" "$name" "its signature cannot be removed"; return 1; }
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
    if [ -f "$dir/svcrestart-signed.exe" ]; then
        compare svcrestart-signed.exe "$dir/svcrestart-signed.exe" "$work/release/svcrestart.exe" "not the zip's exe"
    fi
else
    compare "$zip_name" "$zip" "$rebuilt_zip"
fi
for name in svcrestart.exe restart-all.cmd; do
    [ -f "$dir/$name" ] && compare "$name" "$dir/$name" "$work/rebuilt/$name"
done

# --- SHA256SUMS: each line against its file -------------------------------------
if [ -f "$dir/SHA256SUMS" ]; then
    sums_files=" $(release_sums_files "$zip_name" $signed) "
    declare -A file_of=(["$zip_name"]=$zip ["svcrestart.exe"]=$work/rebuilt/svcrestart.exe
                        ["restart-all.cmd"]=$work/rebuilt/restart-all.cmd)
    [ -n "$signed" ] && file_of["svcrestart-signed.exe"]=$dir/svcrestart-signed.exe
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
    done <"$dir/SHA256SUMS"
    for name in $sums_files; do
        [ -n "${seen[$name]:-}" ] || say MISSING "SHA256SUMS: its line for $name"
    done
fi
# Every file matches, but no CA judged the signer.
[ "$status" -ne 0 ] || [ -z "$signed" ] || [ -n "$ca" ] || status=3
exit $status
