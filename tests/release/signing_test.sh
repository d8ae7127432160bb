#!/bin/bash
# A signed release stays checkable against a rebuild: with a throwaway CA
# and code-signing certificate, the release's exe is signed, the signature
# verifies against that CA, and removing it gives back exactly the unsigned,
# reproducible exe. SHA256SUMS lists both exes and the zip, whose exe is the
# signed one.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; fail "$1 exited with $?"; }; }

# The CA, and a code-signing certificate it issues.
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=svcrestart test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.csr" \
    -subj "/CN=svcrestart test signer"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
    >"$work/sign.ext"
quiet openssl x509 -req -in "$work/sign.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/sign.pem" -days 2 -extfile "$work/sign.ext"
# The password reaches openssl and osslsigncode in a file only.
head -c 24 /dev/urandom | base64 >"$work/password"
quiet openssl pkcs12 -export -inkey "$work/sign.key" -in "$work/sign.pem" -certfile "$work/ca.pem" \
    -out "$work/sign.pfx" -passout "file:$work/password"

SVCRESTART_SIGN_PFX="$work/sign.pfx" SVCRESTART_SIGN_PASSWORD_FILE="$work/password" SVCRESTART_DIST="$work/dist" \
    SVCRESTART_ALLOW_CHANGES=1 quiet bash scripts/release.sh
dist=$work/dist
zip_name=$(cd "$dist" && ls svcrestart-*-win32.zip)

quiet osslsigncode verify -CAfile "$work/ca.pem" -in "$dist/svcrestart-signed.exe"
grep -q "Signature verification: ok" "$work/step.log" || { cat "$work/step.log" >&2; fail "the signature does not verify"; }
cmp -s "$dist/svcrestart.exe" build/i686/svcrestart.exe || fail "dist/svcrestart.exe is not the unsigned build"
cmp -s "$dist/svcrestart.exe" "$dist/svcrestart-signed.exe" && fail "the signed exe is the unsigned one"
quiet osslsigncode remove-signature -in "$dist/svcrestart-signed.exe" -out "$work/unsigned.exe"
cmp "$work/unsigned.exe" "$dist/svcrestart.exe" || fail "without its signature the exe is not the reproducible one"

listed=$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')
[ "$listed" = "svcrestart.exe svcrestart-signed.exe $zip_name " ] || fail "SHA256SUMS lists $listed"
(cd "$dist" && quiet sha256sum -c SHA256SUMS)
unzip -p "$dist/$zip_name" svcrestart.exe | cmp -s - "$dist/svcrestart-signed.exe" || fail "the zip's exe is not the signed one"
echo "signed, verified against the test CA, and without its signature the reproducible exe"
