# Sourced by release.sh, sign-release.sh and verify-release.sh: what a
# release holds and how its zip is made, in one place. Nothing here builds.

# The zip's entries, in their order.
RELEASE_ENTRIES=(svcrestart.exe svcrestart.txt LICENSE restart-all.cmd restart-all.ps1 restart-step.ps1 restart.yml)
# The entries that a signed release carries signed.
RELEASE_SIGNED_ENTRIES=(svcrestart.exe restart-all.ps1 restart-step.ps1)

# The most bytes that a file of a release holds, for a check to refuse a
# larger one before it reads it: the exe's are the README's (release_exe_limit),
# every other entry's 256 KiB, SHA256SUMS's 4 KiB and the zip's 2 MiB.
RELEASE_TEXT_LIMIT=$((256 * 1024))
RELEASE_SUMS_LIMIT=4096
RELEASE_ZIP_LIMIT=$((2048 * 1024))

# The most bytes of the exe, unsigned or signed, that the README states
# ("at most N KiB unsigned, and at most M KiB signed with a certificate and
# the one that issued it"); fails when it states none.
release_exe_limit() {
    local words limit
    words=$(tr '\n' ' ' <"$(dirname "${BASH_SOURCE[0]}")/../README.md")
    if [ "${1:-}" = signed ]; then
        limit=$(sed -n 's/.*at most \([0-9]*\) KiB signed with a certificate and the one that issued it.*/\1/p' <<<"$words")
    else
        limit=$(sed -n 's/.*at most \([0-9]*\) KiB unsigned.*/\1/p' <<<"$words")
    fi
    [ -n "$limit" ] && echo $((limit * 1024))
}

# The zip's name for a version, signed or unsigned.
release_zip_name() {
    echo "svcrestart-$1-win32${2:+-signed}.zip"
}

# The paragraph of svcrestart.txt that says whether the exe is signed
# (signed or unsigned), with LF line ends.
release_signature_paragraph() {
    if [ "$1" = signed ]; then
        cat <<'EOF'
    svcrestart.exe in this zip is signed with Authenticode: its SHA-256 is the svcrestart-signed.exe line of SHA256SUMS; without
    its signature (osslsigncode remove-signature) it is the svcrestart.exe line, which a rebuild of the
    commit gives. restart-all.ps1 and restart-step.ps1 are signed too.
EOF
    else
        cat <<'EOF'
    svcrestart.exe in this zip is not signed: its SHA-256 is the svcrestart.exe
    line of SHA256SUMS, which a rebuild of the commit gives.
EOF
    fi
}

# svcrestart.txt (CR LF line ends) on standard input, with the paragraph of
# the unsigned release replaced by the signed one's; fails when the text
# holds no such paragraph.
release_text_signed() {
    python3 -c '
import sys
unsigned, signed = (open(p, "rb").read().replace(b"\n", b"\r\n") for p in sys.argv[1:3])
text = sys.stdin.buffer.read()
if text.count(unsigned) != 1:
    sys.exit("the text holds no paragraph of an unsigned release")
sys.stdout.buffer.write(text.replace(unsigned, signed))
' <(release_signature_paragraph unsigned) <(release_signature_paragraph signed)
}

# Makes ZIP (an absolute path) of the entries in STAGE: fixed times (EPOCH,
# in UTC), modes and order, and no extra fields, so that two makings of the
# same entries give the same bytes.
release_make_zip() {
    local stage=$1 zip=$2 epoch=$3
    (cd "$stage" && chmod 0644 "${RELEASE_ENTRIES[@]}" && touch -d "@$epoch" "${RELEASE_ENTRIES[@]}" &&
        TZ=UTC zip -q -X -D "$zip" "${RELEASE_ENTRIES[@]}")
}

# The files SHA256SUMS lists, in its order, for the zip named (signed when
# the second argument is given).
release_sums_files() {
    if [ -n "${2:-}" ]; then
        echo svcrestart.exe svcrestart-signed.exe restart-all.cmd "$1"
    else
        echo svcrestart.exe restart-all.cmd "$1"
    fi
}

# Writes DIST/SHA256SUMS for the zip named (signed when the third argument
# is given) and shows it.
release_write_sums() {
    local dist=$1 zip_name=$2 signed=${3:-}
    (cd "$dist" && sha256sum $(release_sums_files "$zip_name" $signed) >SHA256SUMS)
    echo "$dist: $(release_sums_files "$zip_name" $signed) SHA256SUMS"
    cat "$dist/SHA256SUMS"
}
