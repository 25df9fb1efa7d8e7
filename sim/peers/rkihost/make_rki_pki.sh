#!/usr/bin/env bash
# Makes the key-injection test PKI in DIR with the openssl command (nothing of it is committed):
#   root.{key,der}       maker RSA root, RSA-4096, SHA-512, self-signed
#   dev.{key,der}        "ZUN OCA DEV01" (O "ZUN"), under the root
#   sys.{key,der}        "ZUN OCA SYS01" (O "ZUN"), under the root
#   cfca.{key,der}       "CFCA ACS OCA31" (O "China Financial Certification Authority"), self-signed
#   sm2root, sm2dev, sm2sys .{key,der}   an SM2 root and two SM2 CAs under it
#   host.{key,der}       the host's RKI authentication certificate (CN "ZUN|H|RKI|TEST_HOST"), by SYS01
#   host_req.der         the host key's request (DER), for further certificates over that key
#   host01.{key,der}     a production host's RKI authentication certificate (CN "ZUN|H|RKI|HOST01"), by SYS01
#   sign.{key,der}       an RKI signing certificate (CN "ZUN|S|RKI|TEST_HOST", serial 9), by SYS01
#   crl_dev.der, crl_sys.der             empty version-2 CRLs of the two maker CAs
#   deploy_values        the lines rki.anchor.{cfca,dev,sys} and rki.ca.0 .. rki.ca.5 (hex)
#   make_rki_pki.sh DIR
set -euo pipefail
dir="${1:?usage: make_rki_pki.sh DIR}"
mkdir -p "$dir"
cd "$dir"
cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
CNF
cat > ca.cnf <<'CNF'
[ca]
default_ca=this
[this]
database=index.txt
default_md=sha256
default_crl_days=30
# An extension makes the lists version 2, the only version the device reads.
crl_extensions=crl_ext
[crl_ext]
authorityKeyIdentifier=keyid:always
CNF
rsa() { openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1.key" 2>/dev/null; }
sm2() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out "$1.key" 2>/dev/null; }
# self NAME SUBJECT DIGEST
self() { openssl req -new -x509 -key "$1.key" -subj "$2" "-$3" -days 3650 -set_serial 1 \
           -extensions ca -config ext.cnf -outform DER -out "$1.der"; }
# under NAME SUBJECT ISSUER EXT SERIAL [DIGEST]
under() {
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$3.der" -CAform DER -CAkey "$3.key" -set_serial "$5" -days 1825 \
        "-${6:-sha256}" -extfile ext.cnf -extensions "$4" -outform DER -out "$1.der" 2>/dev/null
}
rsa root 4096 && self root "/C=CN/O=ZUN/CN=ZUN Root CA" sha512
rsa dev 2048 && under dev "/C=CN/O=ZUN/CN=ZUN OCA DEV01" root ca 2
rsa sys 2048 && under sys "/C=CN/O=ZUN/CN=ZUN OCA SYS01" root ca 3
rsa cfca 2048 && self cfca "/C=CN/O=China Financial Certification Authority/CN=CFCA ACS OCA31" sha256
sm2 sm2root && self sm2root "/C=CN/O=ZUN/CN=ZUN SM2 Root CA" sm3
sm2 sm2dev && under sm2dev "/C=CN/O=ZUN/CN=ZUN SM2 OCA DEV01" sm2root ca 4 sm3
sm2 sm2sys && under sm2sys "/C=CN/O=ZUN/CN=ZUN SM2 OCA SYS01" sm2root ca 5 sm3
rsa host 2048 && under host "/C=CN/O=ZUN/CN=ZUN|H|RKI|TEST_HOST" sys leaf 100
openssl req -in host.csr -outform DER -out host_req.der
rsa host01 2048 && under host01 "/C=CN/O=ZUN/CN=ZUN|H|RKI|HOST01" sys leaf 110
rsa sign 2048 && under sign "/C=CN/O=ZUN/CN=ZUN|S|RKI|TEST_HOST" sys leaf 9
for ca in dev sys; do
    : > index.txt
    openssl ca -gencrl -config ca.cnf -keyfile "$ca.key" -cert <(openssl x509 -inform DER -in "$ca.der") \
        -out "crl_$ca.pem" 2>/dev/null
    openssl crl -in "crl_$ca.pem" -outform DER -out "crl_$ca.der"
done
modulus() { openssl x509 -inform DER -in "$1.der" -noout -modulus | sed 's/^Modulus=//'; }
hexof() { od -An -v -tx1 "$1" | tr -d ' \n'; }
{
    echo "rki.anchor.cfca=$(modulus cfca)"
    echo "rki.anchor.dev=$(modulus dev)"
    echo "rki.anchor.sys=$(modulus sys)"
    i=0
    for c in root dev sys sm2root sm2dev sm2sys; do
        echo "rki.ca.$i=$(hexof "$c.der")"
        i=$((i + 1))
    done
} > deploy_values
