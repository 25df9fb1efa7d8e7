#!/bin/sh
# Remakes the seed corpora of the certificate, CRL, request and DER item fuzz targets from the
# fixtures that the RSA, PKCS#10 and X.509 tests make.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
sh "$here/../ped/ped_alg/tests/make_pki_fixtures.sh" "$tmp" pki
for f in ca leaf_sha1 leaf2ou y2055 y1999 ec_leaf; do
    cp "$tmp/$f.der" "$here/ped_x509/corpus/$f"
done
for f in crl crl_empty crl_sha1; do cp "$tmp/$f.der" "$here/ped_crl/corpus/$f"; done
openssl req -in "$tmp/leaf.csr" -outform DER -out "$here/ped_pkcs10/corpus/leaf_csr"
openssl req -in "$tmp/leaf2ou.csr" -outform DER -out "$here/ped_pkcs10/corpus/leaf2ou_csr"
cp "$tmp/leaf_sha1.der" "$here/ped_der_items/corpus/cert"
cp "$tmp/crl.der" "$here/ped_der_items/corpus/crl"
printf '\060\200\002\001\005\000\000' > "$here/ped_der_items/corpus/indefinite"
printf '\060\203\001\000\000' > "$here/ped_der_items/corpus/length_65536"
