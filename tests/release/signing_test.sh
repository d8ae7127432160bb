#!/bin/bash
# A signed release stays checkable against a rebuild: with a throwaway CA
# and code-signing certificate, the release's exe and PowerShell recipe are
# signed, both signatures verify against that CA, and removing the exe's
# gives back exactly the unsigned, reproducible exe. SHA256SUMS lists both
# exes, the cmd recipe and the zip, whose exe is the signed one; checked in
# an unsigned rebuild's folder it reports no FAILED. Signed without a time
# stamp, the release warns when the signatures stop being valid: when the
# CA does, which ends before the certificate it issued. The build refuses
# the key: signing is sign-release.sh's, after it.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; fail "$1 exited with $?"; }; }

source scripts/release_files.sh
# The CA, and a code-signing certificate it issues, which outlives it.
source tests/release/throwaway_signer.sh
quiet make_signer "$work" "" 3 400

# The build does not take the key.
if SVCRESTART_SIGN_PFX="$work/sign.pfx" SVCRESTART_SIGN_PASSWORD_FILE="$work/password" SVCRESTART_DIST="$work/dist" \
    SVCRESTART_ALLOW_CHANGES=1 bash scripts/release.sh >"$work/step.log" 2>&1; then
    fail "release.sh built with the key in its environment"
fi
grep -q "signing is scripts/sign-release.sh's" "$work/step.log" || { cat "$work/step.log" >&2; fail "no reason given"; }
SVCRESTART_DIST="$work/dist" SVCRESTART_ALLOW_CHANGES=1 quiet bash scripts/release.sh
SVCRESTART_SIGN_PFX="$work/sign.pfx" SVCRESTART_SIGN_PASSWORD_FILE="$work/password" \
    quiet bash scripts/sign-release.sh "$work/dist"
ca_end=$(date -u -d "$(openssl x509 -in "$work/ca.pem" -noout -enddate | sed 's/^notAfter=//')" +'%Y-%m-%d %H:%M:%S UTC')
grep -q "warning: signed without a time stamp.*stop being valid when the first certificate of the chain expires, $ca_end" \
    "$work/step.log" || { cat "$work/step.log" >&2; fail "no warning that names the CA's end, $ca_end"; }
compgen -G "$work/dist/svcrestart-*-win32.zip" >/dev/null && fail "the unsigned zip is left beside the signed one"
dist=$work/dist
zip_name=$(cd "$dist" && ls svcrestart-*-win32-signed.zip)

quiet osslsigncode verify -CAfile "$work/ca.pem" -in "$dist/svcrestart-signed.exe"
grep -q "Signature verification: ok" "$work/step.log" || { cat "$work/step.log" >&2; fail "the signature does not verify"; }
cmp -s "$dist/svcrestart.exe" build/i686/svcrestart.exe || fail "dist/svcrestart.exe is not the unsigned build"
cmp -s "$dist/svcrestart.exe" "$dist/svcrestart-signed.exe" && fail "the signed exe is the unsigned one"
quiet osslsigncode remove-signature -in "$dist/svcrestart-signed.exe" -out "$work/unsigned.exe"
cmp "$work/unsigned.exe" "$dist/svcrestart.exe" || fail "without its signature the exe is not the reproducible one"

listed=$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')
[ "$listed" = "svcrestart.exe svcrestart-signed.exe restart-all.cmd $zip_name " ] || fail "SHA256SUMS lists $listed"
(cd "$dist" && quiet sha256sum -c SHA256SUMS)
unzip -p "$dist/$zip_name" svcrestart.exe | cmp -s - "$dist/svcrestart-signed.exe" || fail "the zip's exe is not the signed one"
# Signed with a certificate and its issuer's, within what the README states.
limit=$(release_exe_limit signed) || fail "the README states no size for a signed exe"
size=$(stat -c %s "$dist/svcrestart-signed.exe")
[ "$size" -le "$limit" ] || fail "the signed exe has $size bytes, more than the README's $((limit / 1024)) KiB"
unzip -p "$dist/$zip_name" restart-all.cmd | cmp -s - "$dist/restart-all.cmd" || fail "the zip's cmd recipe is not the listed one"
unzip -p "$dist/$zip_name" restart-all.ps1 >"$work/restart-all.ps1"
cmp -s "$work/restart-all.ps1" fleet/restart-all.ps1 && fail "the zip's PowerShell recipe is not signed"
quiet osslsigncode verify -CAfile "$work/ca.pem" -in "$work/restart-all.ps1"
grep -q "Signature verification: ok" "$work/step.log" || { cat "$work/step.log" >&2; fail "the recipe's signature does not verify"; }
unzip -p "$dist/$zip_name" svcrestart.txt | grep -q "svcrestart-signed.exe line of SHA256SUMS" ||
    fail "svcrestart.txt does not say which line the zip's exe compares with"

# An unsigned rebuild of the same tree, checked against the signed release's
# SHA256SUMS: what it has matches, what it lacks is passed over.
SVCRESTART_DIST="$work/rebuild" SVCRESTART_ALLOW_CHANGES=1 quiet bash scripts/release.sh
(cd "$work/rebuild" && sha256sum -c --ignore-missing "$dist/SHA256SUMS") >"$work/check.log" 2>&1 ||
    { cat "$work/check.log" >&2; fail "a rebuild's check against the signed release fails"; }
[ "$(grep -c ': OK$' "$work/check.log")" = 2 ] || { cat "$work/check.log" >&2; fail "a rebuild's check is not two OKs"; }
echo "signed, verified against the test CA, and without its signature the reproducible exe"
