#!/usr/bin/env bash
# Makes the local key injection's test PKI in DIR with the openssl command (nothing of it is
# committed), on top of the key-injection test PKI of make_rki_pki.sh (same DIR):
#   lkica.{key,der}      the test LKI CA, RSA-2048, "ZUN LKI CA" (O "ZUN"), by "ZUN OCA SYS01" (so
#                        that command 29 for the CA certificate accepts it)
#   tool.{key,der}       the tool's LKI authentication certificate (CN "ZUN|H|LKI|TEST_TOOL",
#                        serial 101), by "ZUN OCA SYS01"
#   crl_lkica.der        an empty version-2 CRL of the LKI CA
#   deploy_values        the lines of make_rki_pki.sh and lki.ca (the LKI CA's modulus, hex)
#   make_lki_pki.sh DIR
set -euo pipefail
dir="${1:?usage: make_lki_pki.sh DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../rkihost/make_rki_pki.sh" "$dir"
cd "$dir"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out lkica.key 2>/dev/null
openssl req -new -key lkica.key -subj "/C=CN/O=ZUN/CN=ZUN LKI CA" -out lkica.csr
openssl x509 -req -in lkica.csr -CA sys.der -CAform DER -CAkey sys.key -set_serial 102 -days 1825 -sha256 \
    -extfile ext.cnf -extensions ca -outform DER -out lkica.der 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tool.key 2>/dev/null
openssl req -new -key tool.key -subj "/C=CN/O=ZUN/CN=ZUN|H|LKI|TEST_TOOL" -out tool.csr
openssl x509 -req -in tool.csr -CA sys.der -CAform DER -CAkey sys.key -set_serial 101 -days 1825 -sha256 \
    -extfile ext.cnf -extensions leaf -outform DER -out tool.der 2>/dev/null
: > index.txt
openssl ca -gencrl -config ca.cnf -keyfile lkica.key -cert <(openssl x509 -inform DER -in lkica.der) \
    -out crl_lkica.pem 2>/dev/null
openssl crl -in crl_lkica.pem -outform DER -out crl_lkica.der
echo "lki.ca=$(openssl x509 -inform DER -in lkica.der -noout -modulus | sed 's/^Modulus=//')" >> deploy_values
