#!/bin/sh
# Makes the certificates, CRLs and keys that the RSA, PKCS#10 and X.509 tests read, with the
# openssl command, into the folder given as the first argument. A second argument "rsa" makes
# only the raw RSA keys, "pki" everything else; without it both are made.
set -eu
out="$1"
what="${2:-all}"
mkdir -p "$out"
cd "$out"
q() { "$@" >/dev/null 2>&1; }

# Raw RSA keys for OsRSA.
if [ "$what" != pki ]; then
    for bits in 1024 2048; do
        q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out rsa$bits.pem
        q openssl pkey -in rsa$bits.pem -pubout -out rsa$bits.pub.pem
        openssl pkey -in rsa$bits.pem -text -noout > rsa$bits.txt
    done
fi
if [ "$what" = rsa ]; then
    touch done
    exit 0
fi

# RSA CA and leaves.
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key
q openssl req -x509 -new -key ca.key -sha256 -days 3650 -out ca.pem \
    -subj "/C=CN/ST=Guangdong/L=Shenzhen/O=ZUN/OU=Test CA Unit/CN=Test Root CA"
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key
q openssl req -x509 -new -key other.key -sha256 -days 3650 -out other.pem -subj "/CN=Other CA"
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
# Extensions make every leaf an X.509 version 3 certificate.
printf 'basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n' > leaf_ext.cnf
q openssl req -new -key leaf.key -out leaf.csr \
    -subj "/C=CN/ST=Guangdong/L=Shenzhen/O=ZUN/OU=Terminals/CN=leaf one"
q openssl req -new -key leaf.key -out leaf2ou.csr \
    -subj "/C=CN/ST=Guangdong/L=Shenzhen/O=ZUN/OU=First Unit/OU=Second Unit/CN=leaf two"
q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x8123456789 -sha1 \
    -days 365 -extfile leaf_ext.cnf -out leaf_sha1.pem
q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x1234 -sha256 \
    -days 365 -extfile leaf_ext.cnf -out leaf_sha256.pem
q openssl x509 -req -in leaf2ou.csr -CA ca.pem -CAkey ca.key -set_serial 0x2345 -sha256 \
    -days 365 -extfile leaf_ext.cnf -out leaf2ou.pem

# A small CA database for the dated leaves and the CRLs.
mkdir -p db
: > db/index.txt
echo 81 > db/serial
echo 01 > db/crlnumber
cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $out/db
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = $out/ca.pem
private_key = $out/ca.key
default_md = sha256
default_crl_days = 30
policy = any
x509_extensions = leaf_ext
unique_subject = no
copy_extensions = none
[ leaf_ext ]
basicConstraints = CA:FALSE
[ any ]
commonName = supplied
CNF
sign() {  # name start end subject
    q openssl req -new -key leaf.key -out "$1.csr" -subj "$4"
    q openssl ca -batch -config ca.cnf -notext -startdate "$2" -enddate "$3" -in "$1.csr" \
        -out "$1.pem"
}
sign revoked 240101000000Z 20551231235959Z "/CN=revoked leaf"   # serial 0x81
sign y2055 240101000000Z 20551231235959Z "/CN=long leaf"
sign y1999 990101000000Z 991231235959Z "/CN=old leaf"
cp db/index.txt db/index.empty
q openssl ca -config ca.cnf -gencrl -out crl_empty.pem
q openssl ca -config ca.cnf -revoke revoked.pem
q openssl ca -config ca.cnf -gencrl -out crl.pem
q openssl ca -config ca.cnf -gencrl -md sha1 -out crl_sha1.pem

# A leaf signed by an EC CA.
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
q openssl req -x509 -new -key ec.key -sha256 -days 3650 -out ec_ca.pem -subj "/CN=EC CA"
q openssl x509 -req -in leaf.csr -CA ec_ca.pem -CAkey ec.key -set_serial 7 -sha256 -days 365 \
    -extfile leaf_ext.cnf -out ec_leaf.pem
q openssl ca -config ca.cnf -gencrl -keyfile ec.key -cert ec_ca.pem -out crl_ec.pem

for f in *.pem; do
    case "$f" in
        crl*) q openssl crl -in "$f" -outform DER -out "${f%.pem}.der" ;;
        rsa*|*.key) ;;
        *) q openssl x509 -in "$f" -outform DER -out "${f%.pem}.der" ;;
    esac
done
touch done
