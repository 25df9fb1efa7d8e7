#!/bin/sh
# Makes the test PKI whose six CA certificates a development build embeds (never a device's
# material): cert1.der .. cert6.der in the chain file's order, with their keys (certN.key, PEM)
# so that tests and the server peer can issue server certificates from any of them.
#   1 sub-root, RSA 2048, issued by an outside root (outside.pem, not embedded)
#   2 root, RSA 4096, self-signed     3, 4 operational CAs, RSA 2048, issued by 2
#   5 test sub-CA, RSA 2048, by 6     6 test root, RSA 4096, self-signed
# Usage: make_test_pki.sh OUTDIR
set -e
out="$1"
mkdir -p "$out"
cd "$out"
cat > ca.ext <<'EXT'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }
root() {
    key "$1" "$2"
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -subj "$3" -days 7300 -sha256 \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
sub() {
    key "$1" 2048
    openssl req -new -key "$1.key" -out "$1.csr" -subj "$3"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
        -days 7300 -sha256 -extfile ca.ext -out "$1.pem" 2>/dev/null
    rm -f "$1.csr"
}
root outside 2048 "/O=Test Outside Authority/CN=Test Outside Root"
sub cert1 outside "/O=Test Outside Authority/CN=Test Sub-Root For Platform"
root cert2 4096 "/O=Test Platform/CN=Test Platform Root CA"
sub cert3 cert2 "/O=Test Platform/CN=Test Operational CA Systems"
sub cert4 cert2 "/O=Test Platform/CN=Test Operational CA Devices"
root cert6 4096 "/O=Test Platform/CN=Test Platform Test Root CA"
sub cert5 cert6 "/O=Test Platform/CN=Test Platform Test Sub-CA"
for n in 1 2 3 4 5 6; do openssl x509 -in "cert$n.pem" -outform DER -out "cert$n.der"; done
rm -f ca.ext
