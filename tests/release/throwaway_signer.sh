# Sourced by the release tests: a throwaway CA and a code-signing
# certificate that it issues, as a PKCS#12 file whose password is in a file
# (it reaches openssl and osslsigncode in a file only).
#   make_signer DIR N CA_DAYS SIGNER_DAYS
# makes DIR/caN.pem, DIR/signN.pfx and DIR/passwordN; the certificates' names
# end in N.
make_signer() {
    local dir=$1 n=$2 ca_days=$3 signer_days=$4
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca$n.key" -out "$dir/ca$n.pem" -days "$ca_days" \
        -subj "/CN=svcrestart test CA $n" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/sign$n.key" -out "$dir/sign$n.csr" \
        -subj "/CN=svcrestart test signer $n" &&
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
        >"$dir/sign$n.ext" &&
    openssl x509 -req -in "$dir/sign$n.csr" -CA "$dir/ca$n.pem" -CAkey "$dir/ca$n.key" -CAcreateserial \
        -out "$dir/sign$n.pem" -days "$signer_days" -extfile "$dir/sign$n.ext" &&
    head -c 24 /dev/urandom | base64 >"$dir/password$n" &&
    openssl pkcs12 -export -inkey "$dir/sign$n.key" -in "$dir/sign$n.pem" -certfile "$dir/ca$n.pem" \
        -out "$dir/sign$n.pfx" -passout "file:$dir/password$n"
}
